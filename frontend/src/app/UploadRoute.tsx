import { DroneDialog } from '../features/drones/components/DroneDialog';
import { useOrganization } from '../features/organizations/hooks/useOrganization';
import { UploadPage } from '../features/upload/components/UploadPage';
import { UploadStatusProvider } from '../features/upload/components/UploadStatusProvider';

/** The upload page with its one upload-state poller, asking for the drones of the current organization. */
export function UploadRoute() {
  const { organizationID } = useOrganization();
  return (
    <UploadStatusProvider>
      <UploadPage renderDroneDialog={(dialog) => <DroneDialog {...dialog} organizationID={organizationID} />} />
    </UploadStatusProvider>
  );
}
