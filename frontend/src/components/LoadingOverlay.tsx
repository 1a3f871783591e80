import Backdrop from '@mui/material/Backdrop';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import CircularProgress from '@mui/material/CircularProgress';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { RawDetails } from './RawDetails';

export interface LoadingOverlayProps {
  open: boolean;
  height?: string;
  width?: string;
  top?: string;
  left?: string;
  /** Fraction from 0 to 1; 0 or absent shows an indeterminate indicator. */
  progress?: number;
  onCancel?: () => void;
  /**
   * A notice under the indicator, for a wait that may be long: a title, what comes next, a button that does it
   * now, and the native cause behind "Details".
   */
  notice?: { title: string; detail?: string; action?: { label: string; onClick: () => void }; raw?: string };
}

export function LoadingOverlay({
  open,
  height = '100%',
  width = '100%',
  top = '0',
  left = '0',
  progress,
  onCancel,
  notice,
}: LoadingOverlayProps) {
  const { t } = useTranslation();
  const determinate = typeof progress === 'number' && Number.isFinite(progress) && progress !== 0;
  return (
    <Backdrop
      open={open}
      sx={{
        zIndex: (theme) => theme.zIndex.drawer + 100,
        height,
        width,
        top,
        left,
        display: 'flex',
        flexDirection: 'column',
        justifyContent: 'center',
        alignItems: 'center',
      }}
    >
      {determinate ? (
        <CircularProgress color="secondary" size={70} variant="determinate" value={progress * 100} />
      ) : (
        <CircularProgress color="secondary" size={70} />
      )}
      {notice && (
        <Box role="status" sx={{ mt: 3, maxWidth: 480, px: 2, textAlign: 'center' }}>
          <Typography variant="h6" component="p" color="common.white">
            {notice.title}
          </Typography>
          {notice.detail && (
            <Typography variant="body2" color="grey.300" sx={{ mt: 1, overflowWrap: 'anywhere' }}>
              {notice.detail}
            </Typography>
          )}
          {notice.action && (
            <Button variant="contained" size="small" sx={{ mt: 2 }} onClick={notice.action.onClick}>
              {notice.action.label}
            </Button>
          )}
          {notice.raw && <RawDetails text={notice.raw} color="grey.300" />}
        </Box>
      )}
      {onCancel && (
        <>
          <br />
          <Button size="medium" color="secondary" onClick={onCancel}>
            {t('common.cancel')}
          </Button>
        </>
      )}
    </Backdrop>
  );
}
