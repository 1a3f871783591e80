import { useEffect, useMemo, useRef, useState } from 'react';
import { ApolloProvider, type ApolloClient, type NormalizedCacheObject } from '@apollo/client';
import { BrowserRouter } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { LoadingOverlay } from '../components/LoadingOverlay';
import { OrganizationContext } from '../features/organizations/hooks/useOrganization';
import { ReconnectingNotice } from '../features/session/components/ReconnectingNotice';
import { useSession } from '../features/session/hooks/useSession';
import { createGraphQLClient, createGraphQLLink } from '../lib/apollo';
import { reloadPage } from '../lib/location';
import { readStoredOrganization, replaceStoredOrganization } from '../lib/organizationStorage';
import { AppRoutes, ROUTER_FUTURE } from './AppRoutes';

/** Holds the current organization and the GraphQL client, and mounts the routes once both can work. */
export function AppContent() {
  const { i18n, t } = useTranslation();
  const { accessToken, setOrganization, signInError, signInRetryMs, retrySignIn, reconnecting } = useSession();
  const [organizationID, setOrganizationID] = useState<string | null>(readStoredOrganization);
  const [client, setClient] = useState<ApolloClient<NormalizedCacheObject> | null>(null);
  const clientRef = useRef<ApolloClient<NormalizedCacheObject> | null>(null);
  // The link takes the organization current when it is built; a change of organization reloads the page.
  const organizationRef = useRef(organizationID);
  // The organization the native half has taken last (undefined before the first).
  const [takenOrganization, setTakenOrganization] = useState<string | null | undefined>(undefined);

  useEffect(() => {
    organizationRef.current = organizationID;
    document.documentElement.lang = i18n.resolvedLanguage || 'en';
  });

  useEffect(() => {
    // While reconnecting the last link stays; a page loaded meanwhile gets one that waits for the next token.
    if (!accessToken && (!reconnecting || clientRef.current)) return;
    const link = createGraphQLLink(accessToken ?? '', organizationRef.current);
    if (clientRef.current) {
      clientRef.current.setLink(link);
    } else {
      clientRef.current = createGraphQLClient(link);
      setClient(clientRef.current);
    }
  }, [accessToken, reconnecting]);

  useEffect(() => {
    if (!accessToken) return;
    const current = organizationID || null;
    const previous = replaceStoredOrganization(current);
    void setOrganization(current ?? '').then(() => {
      // Without storage a reload would lose the choice (and repeat an automatic one forever).
      if (previous !== undefined && (previous || null) !== current) reloadPage();
      else setTakenOrganization(current);
    });
  }, [organizationID, accessToken, setOrganization]);

  const organizationSet = organizationID !== null && takenOrganization === organizationID;
  const organization = useMemo(
    () => ({ organizationID, setOrganizationID, organizationSet }),
    [organizationID, organizationSet],
  );

  // Reconnecting keeps the page and its user menu: only a session with no token in sight waits behind the overlay.
  if (!client || (!accessToken && !reconnecting)) {
    // Said in the pilot's words, with when the next try comes; the native cause only behind "Details".
    const seconds = Math.ceil(signInRetryMs / 1000);
    const notice = signInError
      ? {
          title: t('session.unreachable'),
          detail: seconds > 0 ? t('session.nextTry', { count: seconds }) : t('session.trying'),
          action: seconds > 0 ? { label: t('session.tryNow'), onClick: retrySignIn } : undefined,
          raw: signInError,
        }
      : undefined;
    return <LoadingOverlay open notice={notice} />;
  }
  return (
    <ApolloProvider client={client}>
      <OrganizationContext.Provider value={organization}>
        <BrowserRouter future={ROUTER_FUTURE}>
          <AppRoutes />
        </BrowserRouter>
      </OrganizationContext.Provider>
      {reconnecting && <ReconnectingNotice />}
    </ApolloProvider>
  );
}
