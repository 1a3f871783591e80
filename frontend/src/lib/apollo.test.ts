import { ApolloLink, Observable, gql } from '@apollo/client';
import { describe, expect, it, vi } from 'vitest';
import { createGraphQLClient } from './apollo';

const ITEMS = gql`
  query Items {
    items {
      id
      name
    }
  }
`;
const RENAME = gql`
  mutation Rename {
    rename {
      id
      name
    }
  }
`;

describe('the GraphQL client', () => {
  it('fetches a query that a mutation updated again 100 ms later', async () => {
    const served: [string, number][] = [];
    const link = new ApolloLink((operation) => {
      served.push([operation.operationName, performance.now()]);
      const item = { __typename: 'Item', id: 1, name: operation.operationName === 'Rename' ? 'renamed' : 'first' };
      return Observable.of({ data: operation.operationName === 'Rename' ? { rename: item } : { items: [item] } });
    });
    const client = createGraphQLClient(link);
    const results: unknown[] = [];
    const subscription = client.watchQuery({ query: ITEMS }).subscribe((result) => results.push(result.data));
    await vi.waitFor(() => expect(results).toHaveLength(1));

    await client.mutate({ mutation: RENAME });
    await vi.waitFor(() => expect(served.map(([name]) => name)).toEqual(['Items', 'Rename', 'Items']));
    const [, [, mutated], [, refetched]] = served;
    expect(refetched - mutated).toBeGreaterThanOrEqual(99);
    subscription.unsubscribe();
  });
});
