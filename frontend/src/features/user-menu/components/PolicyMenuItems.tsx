import { useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import Button from '@mui/material/Button';
import Dialog from '@mui/material/Dialog';
import DialogActions from '@mui/material/DialogActions';
import DialogContent from '@mui/material/DialogContent';
import ListItemIcon from '@mui/material/ListItemIcon';
import ListItemText from '@mui/material/ListItemText';
import MenuItem from '@mui/material/MenuItem';
import { useTranslation } from 'react-i18next';
import { openURL } from '../../../lib/native';
import { policies, type Policy } from '../lib/policies';
import { sanitisePolicyHtml } from '../lib/policyHtml';

// Any failure (network, status without JSON, a body without "content") leaves the viewer empty.
async function fetchPolicyContent(apiUrl: string): Promise<string> {
  try {
    const response = await fetch(apiUrl, { method: 'GET', credentials: 'omit' });
    const body: unknown = await response.json();
    const content = typeof body === 'object' && body !== null ? (body as { content?: unknown }).content : undefined;
    return typeof content === 'string' ? content : '';
  } catch {
    return '';
  }
}

/** The three policy entries of the user menu and the dialog that shows a policy. */
export function PolicyMenuItems() {
  const { t } = useTranslation();
  const entries = useMemo(() => policies(), []);
  const [open, setOpen] = useState(false);
  const [pageUrl, setPageUrl] = useState('');
  const [content, setContent] = useState('');
  // Every opening and closing starts a new generation; an answer of an older one is stale.
  const generation = useRef(0);

  const show = (policy: Policy) => {
    setPageUrl(policy.pageUrl);
    setContent('');
    generation.current += 1;
    const requested = generation.current;
    void fetchPolicyContent(policy.apiUrl).then((html) => {
      if (generation.current === requested) setContent(sanitisePolicyHtml(html));
    });
    setOpen(true);
  };

  const close = () => {
    generation.current += 1;
    setOpen(false);
    setPageUrl('');
    setContent('');
  };

  // A link in the policy would navigate the program's window away from its pages; open it outside.
  const followLink = (event: MouseEvent<HTMLElement>) => {
    const anchor = (event.target as Element).closest?.('a');
    const href = anchor?.getAttribute('href');
    if (!href || href.startsWith('#')) return;
    event.preventDefault();
    try {
      const url = new URL(href, pageUrl);
      if (url.protocol === 'http:' || url.protocol === 'https:') openURL(url.href);
    } catch {
      // Not an address: nothing to open.
    }
  };

  // Keys pressed in the dialog must not drive the menu behind it.
  const keepKeysInDialog = (event: KeyboardEvent) => event.stopPropagation();

  return (
    <>
      {entries.map((policy) => (
        <MenuItem key={policy.labelKey} onClick={() => show(policy)}>
          <ListItemIcon>
            <policy.Icon fontSize="small" />
          </ListItemIcon>
          <ListItemText>{t(policy.labelKey)}</ListItemText>
        </MenuItem>
      ))}
      <Dialog open={open} onClose={close} onKeyDown={keepKeysInDialog}>
        <DialogContent>
          <div
            data-testid="policy-content"
            onClick={followLink}
            dangerouslySetInnerHTML={{ __html: content }}
          />
        </DialogContent>
        <DialogActions>
          {pageUrl && <Button onClick={() => openURL(pageUrl)}>{t('common.open')}</Button>}
          <Button onClick={close} autoFocus>
            {t('common.close')}
          </Button>
        </DialogActions>
      </Dialog>
    </>
  );
}
