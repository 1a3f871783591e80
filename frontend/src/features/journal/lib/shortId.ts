/** A UUID cut to its first group, for a name the pages cannot resolve; '—' for none. */
export function shortId(uuid: string): string {
  if (!uuid) return '—';
  return uuid.length > 8 ? `${uuid.slice(0, 8)}…` : uuid;
}
