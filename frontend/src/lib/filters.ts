// Builders of GraphQL where-clauses shared by the pages' queries. Each returns the text of an input value.

export function notDeletedFilter(): string {
  return '{deleted_at: {_is_null: true}}';
}

// A GraphQL string value: quotes and backslashes inside are escaped so the clause keeps its shape.
function graphqlString(text: string): string {
  return `"${text.replace(/["\\]/g, (character) => `\\${character}`)}"`;
}

/** Rows of the organization with this UUID; without one (null, absent or empty), rows of no organization. */
export function organizationFilter(uuid?: string | null): string {
  if (!uuid) return '{organization_id: {_is_null: true}}';
  return `{organization: {uuid: {_eq: ${graphqlString(uuid)}}}}`;
}

export function andFilter(...filters: string[]): string {
  return `{_and: [${filters.join(', ')}]}`;
}
