import type { ReactElement, ReactNode } from 'react';
import { MockedProvider, type MockedResponse } from '@apollo/client/testing';
import { render } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { ROUTER_FUTURE } from '../app/AppRoutes';
import { OrganizationContext, type OrganizationContextValue } from '../features/organizations/hooks/useOrganization';
import '../lib/i18n';
import { LocalizedThemeProvider } from '../theme/LocalizedThemeProvider';

export interface ProviderOptions {
  mocks?: MockedResponse[];
  organization?: Partial<OrganizationContextValue>;
}

/** Renders with the real translations and theme, a mocked GraphQL client and an organization context. */
export function renderWithProviders(ui: ReactElement, { mocks = [], organization = {} }: ProviderOptions = {}) {
  const context: OrganizationContextValue = {
    organizationID: null,
    setOrganizationID: () => {},
    organizationSet: false,
    ...organization,
  };
  const wrapper = ({ children }: { children: ReactNode }) => (
    <LocalizedThemeProvider>
      <MockedProvider mocks={mocks}>
        <OrganizationContext.Provider value={context}>
          <MemoryRouter future={ROUTER_FUTURE}>{children}</MemoryRouter>
        </OrganizationContext.Provider>
      </MockedProvider>
    </LocalizedThemeProvider>
  );
  return render(ui, { wrapper });
}
