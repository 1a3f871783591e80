import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useQuery } from '@apollo/client';
import Autocomplete from '@mui/material/Autocomplete';
import Button from '@mui/material/Button';
import Checkbox from '@mui/material/Checkbox';
import Dialog from '@mui/material/Dialog';
import DialogActions from '@mui/material/DialogActions';
import DialogContent from '@mui/material/DialogContent';
import DialogContentText from '@mui/material/DialogContentText';
import DialogTitle from '@mui/material/DialogTitle';
import FormControlLabel from '@mui/material/FormControlLabel';
import Radio from '@mui/material/Radio';
import RadioGroup from '@mui/material/RadioGroup';
import TextField from '@mui/material/TextField';
import { useTranslation } from 'react-i18next';
import { LoadingOverlay } from '../../../components/LoadingOverlay';
import { droneNamesQuery, type Drone, type DroneNamesData } from '../api/droneNamesQuery';

export interface DroneDialogProps {
  /** UUID of the organization whose drones are offered; null for the drones of no organization. */
  organizationID: string | null;
  open: boolean;
  /**
   * Called with the chosen drone's UUID, whether files already uploaded go up again and whether the images with
   * problems are left out, or with nothing when the dialog was dismissed.
   */
  onClose: (uuid?: string, uploadAgain?: boolean, skipProblems?: boolean) => void;
  /** The check of the folder's images, shown above the choice of the drone. */
  summary?: ReactNode;
  /** Images the check found problems with: above 0 the pilot may leave them out. */
  problemFiles?: number;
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
export function DroneDialog({ organizationID, open, onClose, summary, problemFiles = 0 }: DroneDialogProps) {
  const { t } = useTranslation();
  const query = useMemo(() => droneNamesQuery(organizationID), [organizationID]);
  const { data, loading } = useQuery(query);
  const [drones, setDrones] = useState<Drone[]>([]);
  const [text, setText] = useState('');
  // Asked anew for every hand-off: uploading everything again is never carried over to the next folder.
  const [uploadAgain, setUploadAgain] = useState(false);
  // Everything goes up unless the pilot chooses otherwise for this folder.
  const [skipProblems, setSkipProblems] = useState(false);

  useEffect(() => {
    if (open) {
      setUploadAgain(false);
      setSkipProblems(false);
    }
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
        {summary}
        {problemFiles > 0 && (
          <RadioGroup
            value={skipProblems ? 'leave-out' : 'everything'}
            onChange={(event) => setSkipProblems(event.target.value === 'leave-out')}
            sx={{ mb: 1 }}
          >
            <FormControlLabel value="everything" control={<Radio />} label={t('check.uploadEverything')} />
            <FormControlLabel value="leave-out" control={<Radio />} label={t('check.leaveOut', { count: problemFiles })} />
          </RadioGroup>
        )}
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
              <li {...itemProps} key={key} onClick={() => onClose(drone.uuid, uploadAgain, skipProblems && problemFiles > 0)}>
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
      <DialogActions>
        <Button onClick={() => onClose()}>{t('common.cancel')}</Button>
      </DialogActions>
    </Dialog>
  );
}
