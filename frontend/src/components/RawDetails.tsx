import { useState } from 'react';
import Box from '@mui/material/Box';
import Collapse from '@mui/material/Collapse';
import Link from '@mui/material/Link';
import { useTranslation } from 'react-i18next';

/**
 * The native, untranslated text behind a pilot's message, behind a "Details" link: for a report, not for
 * reading. Renders nothing without text.
 */
export function RawDetails({ text, color }: { text: string; color?: string }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  if (!text) return null;
  return (
    <Box sx={{ mt: 1 }}>
      <Link component="button" variant="body2" color={color} onClick={() => setOpen((shown) => !shown)} aria-expanded={open}>
        {open ? t('upload.hideDetails') : t('upload.showDetails')}
      </Link>
      <Collapse in={open} unmountOnExit>
        <Box
          component="pre"
          sx={{ m: 0, mt: 1, fontFamily: 'monospace', fontSize: '0.8rem', whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', color }}
        >
          {text}
        </Box>
      </Collapse>
    </Box>
  );
}
