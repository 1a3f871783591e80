import { ResumeOfferDialog } from '../features/journal/components/ResumeOfferDialog';
import { useOrganization } from '../features/organizations/hooks/useOrganization';
import { UploadPage } from '../features/upload/components/UploadPage';
import { UploadStatusProvider } from '../features/upload/components/UploadStatusProvider';
import { CheckedDroneDialog } from './CheckedDroneDialog';
import { HistoryFollowsRuns } from './HistoryFollowsRuns';
import { UploadHistory } from './UploadHistory';

/**
 * The upload page with its one upload-state poller, asking for the drones of the current organization with the
 * check of the folder's images, with the recent uploads below the drop zone and the offer to resume an
 * interrupted run.
 */
export function UploadRoute() {
  const { organizationID, organizationSet } = useOrganization();
  return (
    <UploadStatusProvider>
      <HistoryFollowsRuns organizationSet={organizationSet} />
      <UploadPage
        renderDroneDialog={(dialog) => <CheckedDroneDialog {...dialog} organizationID={organizationID} />}
        aside={<UploadHistory organizationID={organizationID} />}
      />
      <ResumeOfferDialog ready={organizationSet} />
    </UploadStatusProvider>
  );
}
