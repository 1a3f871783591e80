// The only copy of the current organization that survives a page reload.
export const ORGANIZATION_STORAGE_KEY = 'currentOrganizationId';

/** The stored UUID, or null when none is stored or storage cannot be read. */
export function readStoredOrganization(): string | null {
  try {
    return localStorage.getItem(ORGANIZATION_STORAGE_KEY);
  } catch {
    return null;
  }
}

/**
 * Stores the UUID (removes the key for none) and returns the value stored before, or `undefined` when
 * storage is unavailable and nothing can be known or kept.
 */
export function replaceStoredOrganization(uuid: string | null): string | null | undefined {
  try {
    const previous = localStorage.getItem(ORGANIZATION_STORAGE_KEY);
    if (uuid) localStorage.setItem(ORGANIZATION_STORAGE_KEY, uuid);
    else localStorage.removeItem(ORGANIZATION_STORAGE_KEY);
    return previous;
  } catch {
    return undefined;
  }
}
