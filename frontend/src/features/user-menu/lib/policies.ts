import type { SvgIconComponent } from '@mui/icons-material';
import CookieIcon from '@mui/icons-material/Cookie';
import GavelIcon from '@mui/icons-material/Gavel';
import PrivacyTipIcon from '@mui/icons-material/PrivacyTip';
import { POLICY_ID, POLICY_URL } from '../../../lib/settings';

export interface Policy {
  labelKey: 'policies.cookiePolicy' | 'policies.privacyPolicy' | 'policies.termsAndConditions';
  Icon: SvgIconComponent;
  /** Opened in the system browser. */
  pageUrl: string;
  /** Answers JSON whose "content" holds the policy as HTML. */
  apiUrl: string;
}

export function policies(baseUrl = POLICY_URL, id = POLICY_ID): Policy[] {
  return [
    {
      labelKey: 'policies.cookiePolicy',
      Icon: CookieIcon,
      pageUrl: `${baseUrl}/privacy-policy/${id}/cookie-policy`,
      apiUrl: `${baseUrl}/api/privacy-policy/${id}/cookie-policy`,
    },
    {
      labelKey: 'policies.privacyPolicy',
      Icon: PrivacyTipIcon,
      pageUrl: `${baseUrl}/privacy-policy/${id}`,
      apiUrl: `${baseUrl}/api/privacy-policy/${id}`,
    },
    {
      labelKey: 'policies.termsAndConditions',
      Icon: GavelIcon,
      pageUrl: `${baseUrl}/terms-and-conditions/${id}`,
      apiUrl: `${baseUrl}/api/terms-and-conditions/${id}`,
    },
  ];
}
