import { describe, expect, it } from 'vitest';
import { droneNamesQuery } from './droneNamesQuery';

describe('DroneNames', () => {
  it('sends the DroneNames query with the where-clause of the organization, newest first', () => {
    // The document as written, its line breaks and indentation folded into single blanks.
    const text = (organizationID: string | null) =>
      droneNamesQuery(organizationID).loc!.source.body.replace(/\s+/g, ' ').trim();
    expect(text(null)).toBe(
      'query DroneNames { drones(where: {_and: [{deleted_at: {_is_null: true}}, {organization_id: {_is_null: true}}]}, order_by: {created_at: desc}) { id uuid name } }',
    );
    expect(text('22222222-2222-4222-8222-222222222222')).toContain(
      'where: {_and: [{deleted_at: {_is_null: true}}, {organization: {uuid: {_eq: "22222222-2222-4222-8222-222222222222"}}}]}',
    );
  });
});
