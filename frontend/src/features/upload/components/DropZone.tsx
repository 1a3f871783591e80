import { useCallback, useEffect, useRef, useState } from 'react';
import Box from '@mui/material/Box';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { App, DRONE_SELECT, DRONE_SELECTED, eventsEmit, eventsOff, eventsOn, offFileDrop, onFileDrop } from '../../../lib/native';
import { heldRequest, holdRequest, toDroneSelectPayload } from '../lib/heldRequest';
import { DroneDialog } from '../../drones/components/DroneDialog';

// The shell's marking of the element that takes dropped files.
const DROP_TARGET = { '--zovarez-drop-target': 'drop' } as const;

const ignore = () => {};

/** The dashed area that takes a folder, by a drop or through the folder dialog, and asks for the drone. */
export function DropZone() {
  const { t } = useTranslation();
  const [dialogOpen, setDialogOpen] = useState(false);
  // A second click on an option while the dialog fades out must not send a second answer.
  const asking = useRef(false);

  useEffect(() => {
    eventsOn(
      DRONE_SELECT,
      (value: unknown) => {
        const request = toDroneSelectPayload(value);
        if (!request) {
          console.warn('DRONE_SELECT without a folder ignored');
          return;
        }
        holdRequest(request);
        asking.current = true;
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

  const onDialogClose = useCallback((uuid?: string) => {
    const wasAsking = asking.current;
    asking.current = false;
    setDialogOpen(false);
    const request = heldRequest();
    if (!wasAsking || !uuid || !request) return;
    request.DroneUUID = uuid;
    eventsEmit(DRONE_SELECTED, request);
  }, []);

  return (
    <>
      <DroneDialog open={dialogOpen} onClose={onDialogClose} />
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
