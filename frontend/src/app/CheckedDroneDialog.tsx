import { useCallback } from 'react';
import { CheckSummary } from '../features/check/components/CheckSummary';
import { useImageCheck } from '../features/check/hooks/useImageCheck';
import { DroneDialog } from '../features/drones/components/DroneDialog';
import type { DroneDialogSlotProps } from '../features/upload/components/DropZone';
import { App } from '../lib/native';

const ignore = () => {};

export interface CheckedDroneDialogProps extends DroneDialogSlotProps {
  organizationID: string | null;
}

/** The drone dialog with the check of the folder's images, made while the pilot picks the drone. */
export function CheckedDroneDialog({ open, onClose, organizationID }: CheckedDroneDialogProps) {
  const check = useImageCheck(open);
  const close = useCallback(
    (uuid?: string, uploadAgain?: boolean, skipProblems?: boolean) => {
      // Dismissed: nothing will be uploaded, so the check need not go on.
      if (!uuid) App.CancelCheck().catch(ignore);
      onClose(uuid, uploadAgain, skipProblems);
    },
    [onClose],
  );
  return (
    <DroneDialog
      open={open}
      onClose={close}
      organizationID={organizationID}
      summary={<CheckSummary check={check} />}
      problemFiles={check?.state === 'done' ? check.problemFiles : 0}
    />
  );
}
