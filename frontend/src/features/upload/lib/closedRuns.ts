// The runs whose notice the user closed in this window, kept across the reload that a change of organization
// makes: should the native half still report such a run, its notice does not come back. Session storage
// ends with the window, as the runs do.
const KEY = 'zovarezClosedRuns';
const KEEP = 20;

function read(): string[] {
  try {
    const value: unknown = JSON.parse(sessionStorage.getItem(KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

export function isClosedRun(id: string): boolean {
  return read().includes(id);
}

export function rememberClosedRun(id: string): void {
  try {
    sessionStorage.setItem(KEY, JSON.stringify([...read().filter((known) => known !== id), id].slice(-KEEP)));
  } catch {
    // Without storage the native half's own Reset is what keeps the notice from coming back.
  }
}
