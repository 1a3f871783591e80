import { useState } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import List from '@mui/material/List';
import ListItem from '@mui/material/ListItem';
import ListItemText from '@mui/material/ListItemText';
import ContentCopyIcon from '@mui/icons-material/ContentCopy';
import { useTranslation } from 'react-i18next';
import { RawDetails } from '../../../components/RawDetails';
import { copyText } from '../../../lib/clipboard';
import type { FailedFile } from '../../../lib/native';
import { failedFileText } from '../lib/reasonTexts';

/** One line per file, tab-separated, with the native step and cause, for a report or a spreadsheet. */
export function failedFilesText(files: FailedFile[]): string {
  return files.map(({ path, step, cause }) => [path, step, cause].join('\t')).join('\n');
}

/**
 * The files a run could not upload, each with why in the pilot's words; the native causes behind "Details"
 * and in the copied list. Scrollable, and copied with one click.
 */
export function FailedFileList({ files }: { files: FailedFile[] }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const label = t('upload.failedListLabel');
  return (
    <Box sx={{ mt: 2 }}>
      <List
        dense
        aria-label={label}
        sx={{ maxHeight: 240, overflowY: 'auto', border: 1, borderColor: 'divider', borderRadius: 1, userSelect: 'text' }}
      >
        {files.map((file) => (
          <ListItem key={file.path}>
            <ListItemText
              primary={file.path}
              secondary={failedFileText(file, t)}
              slotProps={{ primary: { sx: { wordBreak: 'break-all' } } }}
            />
          </ListItem>
        ))}
      </List>
      <Button
        size="small"
        startIcon={<ContentCopyIcon />}
        sx={{ mt: 1 }}
        onClick={() => copyText(failedFilesText(files)).then(setCopied)}
      >
        {copied ? t('upload.copied') : t('upload.copyList')}
      </Button>
      <RawDetails text={failedFilesText(files)} />
    </Box>
  );
}
