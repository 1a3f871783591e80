import { createContext, useContext } from 'react';

export interface OrganizationContextValue {
  /** UUID of the current organization; null for none. */
  organizationID: string | null;
  setOrganizationID: (uuid: string | null) => void;
  /** The native half has taken the current organization (and it is not none). */
  organizationSet: boolean;
}

export const OrganizationContext = createContext<OrganizationContextValue>({
  organizationID: null,
  setOrganizationID: () => {},
  organizationSet: false,
});

export function useOrganization(): OrganizationContextValue {
  return useContext(OrganizationContext);
}
