import { useState } from 'react';
import Box from '@mui/material/Box';
import Collapse from '@mui/material/Collapse';
import Link from '@mui/material/Link';
import List from '@mui/material/List';
import ListItem from '@mui/material/ListItem';
import ListItemText from '@mui/material/ListItemText';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import type { SkippedFile } from '../../../lib/native';
import { skipReasonText } from '../lib/reasonTexts';

/** "k files skipped", with a link that opens the list of them and why. Renders nothing when none were. */
export function SkippedFiles({ files }: { files: SkippedFile[] }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  if (files.length === 0) return null;
  return (
    <Box sx={{ mt: 1 }}>
      <Typography variant="body2" color="textSecondary" component="div">
        {t('upload.skippedCount', { count: files.length })}
        {' · '}
        <Link component="button" variant="body2" onClick={() => setOpen((shown) => !shown)} aria-expanded={open}>
          {open ? t('upload.hideDetails') : t('upload.showDetails')}
        </Link>
      </Typography>
      <Collapse in={open} unmountOnExit>
        <List dense aria-label={t('upload.skippedCount', { count: files.length })} sx={{ maxHeight: 200, overflowY: 'auto' }}>
          {files.map((file) => (
            <ListItem key={file.path}>
              <ListItemText primary={file.path} secondary={skipReasonText(file.reason, t)} />
            </ListItem>
          ))}
        </List>
      </Collapse>
    </Box>
  );
}
