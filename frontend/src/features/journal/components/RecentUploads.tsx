import { useState } from 'react';
import Alert from '@mui/material/Alert';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Chip, { type ChipProps } from '@mui/material/Chip';
import List from '@mui/material/List';
import ListItem from '@mui/material/ListItem';
import ListItemText from '@mui/material/ListItemText';
import Paper from '@mui/material/Paper';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import type { HistoryEntry } from '../../../lib/native';
import { useJournal } from '../hooks/useJournal';
import { shortId } from '../lib/shortId';

export interface RecentUploadsProps {
  /** The name of a drone or an organization by UUID, when the pages know it. */
  droneName: (uuid: string) => string | undefined;
  organizationName: (uuid: string) => string | undefined;
}

const STATES: Record<string, { key: string; colour: ChipProps['color'] }> = {
  interrupted: { key: 'journal.states.interrupted', colour: 'warning' },
  running: { key: 'journal.states.running', colour: 'default' },
  completed: { key: 'journal.states.completed', colour: 'success' },
  failed: { key: 'journal.states.failed', colour: 'error' },
  cancelled: { key: 'journal.states.cancelled', colour: 'default' },
  discarded: { key: 'journal.states.discarded', colour: 'default' },
  taken_over: { key: 'journal.states.takenOver', colour: 'default' },
};

// An interrupted run reads as such; a running one without "resume" may be under way, or another user's.
const stateOf = (entry: HistoryEntry) => (entry.state === 'running' && entry.action === 'resume' ? 'interrupted' : entry.state);

/** The last runs of the journal with their counts, and Resume or Retry where the native half allows it. */
/** What the native half files a run under when no organization was selected. */
const NO_ORGANIZATION = 'none';

export function RecentUploads({ droneName, organizationName }: RecentUploadsProps) {
  const { t, i18n } = useTranslation();
  const { history, resumeRun } = useJournal();
  const [starting, setStarting] = useState('');
  const [refused, setRefused] = useState(false);
  if (history.length === 0) return null;

  const when = new Intl.DateTimeFormat(i18n.resolvedLanguage || 'en', { dateStyle: 'medium', timeStyle: 'short' });
  const start = async (id: string) => {
    setStarting(id);
    setRefused(false);
    const started = await resumeRun(id);
    setStarting('');
    setRefused(!started);
  };

  return (
    <Paper variant="outlined" sx={{ borderRadius: '15px', px: 2, py: 1 }}>
      <Typography variant="subtitle1" component="h2" id="recent-uploads-title">
        {t('journal.historyTitle')}
      </Typography>
      {refused && (
        <Alert severity="warning" onClose={() => setRefused(false)} sx={{ my: 1 }}>
          {t('journal.resumeRefused')}
        </Alert>
      )}
      <List dense disablePadding aria-labelledby="recent-uploads-title">
        {history.map((entry) => {
          const state = STATES[stateOf(entry)];
          const details = [
            droneName(entry.drone) ?? shortId(entry.drone),
            // Runs without an organization are filed under "none"; the menu's own word for it.
            entry.organization === NO_ORGANIZATION ? 'None' : (organizationName(entry.organization) ?? shortId(entry.organization)),
            when.format(entry.startedAt),
          ].join(' · ');
          return (
            <ListItem key={entry.id} divider disableGutters sx={{ gap: 1 }}>
              <ListItemText
                primary={<span title={entry.folder}>{entry.folderName}</span>}
                secondary={
                  <>
                    <span>{details}</span>
                    <br />
                    <span>{t('journal.counts', { uploaded: entry.uploaded, skipped: entry.skipped, failed: entry.failed })}</span>
                  </>
                }
              />
              <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexShrink: 0 }}>
                <Chip size="small" variant="outlined" color={state.colour} label={t(state.key)} />
                {entry.action !== '' && (
                  <Button size="small" onClick={() => start(entry.id)} disabled={starting !== ''}>
                    {entry.action === 'resume' ? t('journal.resume') : t('journal.retry')}
                  </Button>
                )}
              </Box>
            </ListItem>
          );
        })}
      </List>
    </Paper>
  );
}
