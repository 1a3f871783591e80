import { ApolloClient, HttpLink, InMemoryCache, type ApolloLink, type NormalizedCacheObject } from '@apollo/client';
import { setContext } from '@apollo/client/link/context';
import { GRAPHQL_URL } from './settings';

const REFETCH_DELAY_MS = 100;

/** The link chain for one token and organization, both fixed at the moment it is built. */
export function createGraphQLLink(accessToken: string, organizationID: string | null, uri = GRAPHQL_URL): ApolloLink {
  const authorisation = setContext((_, { headers }) => ({
    headers: {
      ...headers,
      authorization: `Bearer ${accessToken}`,
      ...(organizationID ? { 'current-organization': organizationID } : {}),
    },
  }));
  return authorisation.concat(new HttpLink({ uri }));
}

export function createGraphQLClient(link: ApolloLink): ApolloClient<NormalizedCacheObject> {
  return new ApolloClient({
    link,
    cache: new InMemoryCache({ resultCaching: true }),
    defaultOptions: {
      mutate: {
        onQueryUpdated: (query) =>
          new Promise((resolve) => setTimeout(() => resolve(query.refetch()), REFETCH_DELAY_MS)),
      },
    },
  });
}
