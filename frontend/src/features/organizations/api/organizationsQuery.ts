import { gql, type TypedDocumentNode } from '@apollo/client';
import { notDeletedFilter } from '../../../lib/filters';

export interface OrganizationsData {
  organizations: { uuid: string; name: string }[];
}

export const ORGANIZATIONS_QUERY: TypedDocumentNode<OrganizationsData> = gql`
  query Organizations {
    organizations(where: ${notDeletedFilter()}, order_by: {name: asc}) {
      uuid
      name
    }
  }
`;
