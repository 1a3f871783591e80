import { describe, expect, it } from 'vitest';
import { andFilter, notDeletedFilter, organizationFilter } from './filters';

describe('where-clause builders', () => {
  it('selects rows without a deletion time', () => {
    expect(notDeletedFilter()).toBe('{deleted_at: {_is_null: true}}');
  });

  it.each([
    ['no argument', undefined, '{organization_id: {_is_null: true}}'],
    ['null', null, '{organization_id: {_is_null: true}}'],
    ['the empty string', '', '{organization_id: {_is_null: true}}'],
    [
      'a UUID',
      '11111111-2222-3333-4444-555555555555',
      '{organization: {uuid: {_eq: "11111111-2222-3333-4444-555555555555"}}}',
    ],
    ['a double quote', 'a"}, x: {_eq: "b', '{organization: {uuid: {_eq: "a\\"}, x: {_eq: \\"b"}}}'],
    ['a backslash', 'a\\', '{organization: {uuid: {_eq: "a\\\\"}}}'],
  ])('organizationFilter with %s', (_case, uuid, expected) => {
    expect(organizationFilter(uuid)).toBe(expected);
  });

  it.each([
    [[], '{_and: []}'],
    [['{a: 1}'], '{_and: [{a: 1}]}'],
    [[notDeletedFilter(), organizationFilter()], '{_and: [{deleted_at: {_is_null: true}}, {organization_id: {_is_null: true}}]}'],
  ])('andFilter joins %j', (filters, expected) => {
    expect(andFilter(...filters)).toBe(expected);
  });
});
