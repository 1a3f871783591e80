import Box from '@mui/material/Box';
import LinearProgress from '@mui/material/LinearProgress';
import List from '@mui/material/List';
import ListItem from '@mui/material/ListItem';
import ListItemText from '@mui/material/ListItemText';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import type { ImageCheck } from '../../../lib/native';
import { problemText } from '../lib/problemText';
import { FlightPlot } from './FlightPlot';

export interface CheckSummaryProps {
  check: ImageCheck | null;
}

/** The check of the folder handed over: its progress, then each flight at a glance and the images with problems. */
export function CheckSummary({ check }: CheckSummaryProps) {
  const { t } = useTranslation();
  if (!check || check.state === 'none') return null;
  if (check.state === 'running') {
    const value = check.total > 0 ? (100 * check.checked) / check.total : 0;
    return (
      <Box sx={{ my: 2 }}>
        <Typography variant="body2">{t('check.checking', { checked: check.checked, total: check.total })}</Typography>
        <LinearProgress variant={check.total > 0 ? 'determinate' : 'indeterminate'} value={value} />
      </Box>
    );
  }
  if (check.state === 'failed') {
    return (
      <Typography variant="body2" color="error" sx={{ my: 2 }}>
        {t('check.failed')}
      </Typography>
    );
  }
  const hidden = check.problemFiles - check.problems.length;
  return (
    <Box sx={{ my: 2 }}>
      <List dense disablePadding aria-label={check.folder}>
        {check.flights.map((flight) => (
          <ListItem key={flight.path} disableGutters sx={{ gap: 2, alignItems: 'center' }}>
            <FlightPlot name={flight.name} positions={flight.positions} />
            <ListItemText
              primary={`${flight.name} · ${t('check.images', { count: flight.images })}`}
              secondary={
                <>
                  {flight.start && flight.end
                    ? t('check.timeSpan', { start: flight.start.replace('T', ' '), end: flight.end.replace('T', ' ') })
                    : t('check.noTimes')}
                  <br />
                  {flight.problems > 0 ? t('check.problemCount', { count: flight.problems }) : t('check.noProblems')}
                </>
              }
            />
          </ListItem>
        ))}
      </List>
      {check.problems.length > 0 && (
        <>
          <Typography variant="subtitle2" sx={{ mt: 1 }}>
            {t('check.problemsTitle')}
          </Typography>
          <List dense disablePadding aria-label={t('check.problemsTitle')} sx={{ maxHeight: 160, overflowY: 'auto' }}>
            {check.problems.map((file) => (
              <ListItem key={file.path} disableGutters>
                <ListItemText
                  primary={file.path}
                  secondary={file.problems.map((problem) => problemText(problem, t)).join(', ')}
                />
              </ListItem>
            ))}
            {hidden > 0 && (
              <ListItem disableGutters>
                <ListItemText secondary={t('check.more', { count: hidden })} />
              </ListItem>
            )}
          </List>
        </>
      )}
    </Box>
  );
}
