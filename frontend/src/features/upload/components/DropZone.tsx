import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import Box from '@mui/material/Box';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import {
  App,
  DRONE_SELECT,
  DRONE_SELECTED,
  eventsEmit,
  eventsOff,
  eventsOn,
  offFileDrop,
  onFileDrop,
  type DroneSelectPayload,
} from '../../../lib/native';
import { toDroneSelectPayload } from '../lib/droneSelectPayload';

// The shell's marking of the element that takes dropped files.
const DROP_TARGET = { '--zovarez-drop-target': 'drop' } as const;

const ignore = () => {};

/** What the drone dialog gets from the drop zone. */
export interface DroneDialogSlotProps {
  open: boolean;
  /**
   * Called with the chosen drone's UUID, whether files already uploaded go up again and whether the images the
   * check found problems with are left out, or with nothing when the dialog was dismissed.
   */
  onClose: (uuid?: string, uploadAgain?: boolean, skipProblems?: boolean) => void;
}

export interface DropZoneProps {
  /** Renders the dialog that asks which drone took the pictures. */
  renderDroneDialog: (dialog: DroneDialogSlotProps) => ReactNode;
}

/** The dashed area that takes a folder, by a drop or through the folder dialog, and asks for the drone. */
export function DropZone({ renderDroneDialog }: DropZoneProps) {
  const { t } = useTranslation();
  const [dialogOpen, setDialogOpen] = useState(false);
  // The folder the open dialog asks about. Taken on the first close, so a second click on an option while
  // the dialog fades out sends no second answer.
  const asked = useRef<DroneSelectPayload | null>(null);

  useEffect(() => {
    eventsOn(
      DRONE_SELECT,
      (value: unknown) => {
        const request = toDroneSelectPayload(value);
        if (!request) {
          console.warn('DRONE_SELECT without a folder ignored');
          return;
        }
        asked.current = request;
        setDialogOpen(true);
      },
      -1,
    );
    // Every drop reaches the native intake; the page needs no callback of its own.
    onFileDrop(null, true);
    return () => {
      eventsOff(DRONE_SELECT);
      offFileDrop();
    };
  }, []);

  const onDialogClose = useCallback((uuid?: string, uploadAgain = false, skipProblems = false) => {
    const request = asked.current;
    asked.current = null;
    setDialogOpen(false);
    if (!uuid || !request) return;
    eventsEmit(DRONE_SELECTED, {
      ...request,
      DroneUUID: uuid,
      UploadAgain: uploadAgain === true,
      SkipProblems: skipProblems === true,
    });
  }, []);

  return (
    <>
      {renderDroneDialog({ open: dialogOpen, onClose: onDialogClose })}
      <Box
        onClick={() => App.SelectFolder().catch(ignore)}
        sx={{
          ...DROP_TARGET,
          width: '100%',
          height: '100%',
          backgroundColor: '#f0f0f0',
          borderRadius: '15px',
          borderWidth: '5px',
          borderStyle: 'dashed',
          borderColor: '#aaa',
          padding: '24px',
          display: 'flex',
          flexDirection: 'column',
          justifyContent: 'center',
          alignItems: 'center',
          textAlign: 'center',
          cursor: 'pointer',
        }}
      >
        <Typography variant="h5">{t('dropZone.title')}</Typography>
        <Typography variant="body1">{t('dropZone.subtitle')}</Typography>
      </Box>
    </>
  );
}
