import { useEffect, useMemo, useState } from 'react';
import { useQuery } from '@apollo/client';
import Autocomplete from '@mui/material/Autocomplete';
import Checkbox from '@mui/material/Checkbox';
import Dialog from '@mui/material/Dialog';
import DialogContent from '@mui/material/DialogContent';
import DialogContentText from '@mui/material/DialogContentText';
import DialogTitle from '@mui/material/DialogTitle';
import FormControlLabel from '@mui/material/FormControlLabel';
import TextField from '@mui/material/TextField';
import { useTranslation } from 'react-i18next';
import { LoadingOverlay } from '../../../components/LoadingOverlay';
import { droneNamesQuery, type Drone, type DroneNamesData } from '../api/droneNamesQuery';

export interface DroneDialogProps {
  /** UUID of the organization whose drones are offered; null for the drones of no organization. */
  organizationID: string | null;
  open: boolean;
  /**
   * Called with the chosen drone's UUID and whether files already uploaded go up again, or with nothing when
   * the dialog was dismissed.
   */
  onClose: (uuid?: string, uploadAgain?: boolean) => void;
}

// Rows without a string uuid and name cannot be offered; a result without a list is ignored.
function toDrones(data: DroneNamesData | undefined): Drone[] | undefined {
  const rows: unknown = data?.drones;
  if (!Array.isArray(rows)) return undefined;
  return rows
    .filter((row): row is Drone => typeof row?.uuid === 'string' && typeof row?.name === 'string')
    .map(({ id, uuid, name }) => ({ id, uuid, name }));
}

/** Asks which drone took the pictures, from the drones of the given organization. */
export function DroneDialog({ organizationID, open, onClose }: DroneDialogProps) {
  const { t } = useTranslation();
  const query = useMemo(() => droneNamesQuery(organizationID), [organizationID]);
  const { data, loading } = useQuery(query);
  const [drones, setDrones] = useState<Drone[]>([]);
  const [text, setText] = useState('');
  // Asked anew for every hand-off: uploading everything again is never carried over to the next folder.
  const [uploadAgain, setUploadAgain] = useState(false);

  useEffect(() => {
    if (open) setUploadAgain(false);
  }, [open]);

  useEffect(() => {
    const next = toDrones(data);
    if (next) setDrones(next);
  }, [data]);

  if (loading && !data) return <LoadingOverlay open />;
  return (
    <Dialog
      open={open}
      onClose={() => onClose()}
      fullWidth
      maxWidth="sm"
      // Clicks stay inside: React passes them up the component tree, and the drop zone would take one for its own.
      onClick={(event) => event.stopPropagation()}
    >
      <DialogTitle>{t('droneDialog.title')}</DialogTitle>
      <DialogContent>
        <DialogContentText>{t('droneDialog.subtitle')}</DialogContentText>
        <Autocomplete
          id="drone"
          fullWidth
          autoHighlight
          options={drones}
          getOptionLabel={(drone) => drone.name}
          isOptionEqualToValue={(option, value) => option.uuid === value.uuid}
          inputValue={text}
          onInputChange={(_event, value) => setText(value)}
          getOptionKey={(drone) => drone.uuid}
          // Only a click hands the drone back; a keyboard choice just fills the field.
          renderOption={(props, drone) => {
            const { key, ...itemProps } = props;
            return (
              <li {...itemProps} key={key} onClick={() => onClose(drone.uuid, uploadAgain)}>
                {drone.name}
              </li>
            );
          }}
          renderInput={(params) => (
            <TextField
              {...params}
              autoFocus
              required
              margin="dense"
              name="drone"
              label={t('droneDialog.label')}
              type="text"
              fullWidth
              variant="standard"
              onInput={(event) => setText((event.target as HTMLInputElement).value)}
            />
          )}
        />
        <FormControlLabel
          sx={{ mt: 1 }}
          control={<Checkbox checked={uploadAgain} onChange={(event) => setUploadAgain(event.target.checked)} />}
          label={t('droneDialog.uploadAgain')}
        />
      </DialogContent>
    </Dialog>
  );
}
