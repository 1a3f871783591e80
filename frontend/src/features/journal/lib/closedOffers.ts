// Offers the pilot closed with "Close" stay closed for the rest of this window's life (a reload included),
// and come back at the next start.
const KEY = 'zovarez.closedResumeOffers';

function read(): string[] {
  try {
    const stored: unknown = JSON.parse(sessionStorage.getItem(KEY) ?? '[]');
    return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

export const isClosedOffer = (id: string): boolean => read().includes(id);

export function rememberClosedOffer(id: string): void {
  try {
    sessionStorage.setItem(KEY, JSON.stringify([...read().filter((known) => known !== id), id].slice(-20)));
  } catch {
    // Without storage the offer just comes back after a reload.
  }
}
