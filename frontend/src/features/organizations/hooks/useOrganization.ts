import { createContext, useContext } from 'react';

export interface OrganizationContextValue {
  /** UUID of the current organization; null for none. */
  organizationID: string | null;
  setOrganizationID: (uuid: string | null) => void;
}

export const OrganizationContext = createContext<OrganizationContextValue>({
  organizationID: null,
  setOrganizationID: () => {},
});

export function useOrganization(): OrganizationContextValue {
  return useContext(OrganizationContext);
}
