import { useCallback, useMemo } from 'react';
import { useQuery } from '@apollo/client';
import Box from '@mui/material/Box';
import { droneNamesQuery } from '../features/drones/api/droneNamesQuery';
import { JournalStatusNotice } from '../features/journal/components/JournalStatusNotice';
import { RecentUploads } from '../features/journal/components/RecentUploads';
import { useJournal } from '../features/journal/hooks/useJournal';
import { ORGANIZATIONS_QUERY } from '../features/organizations/api/organizationsQuery';

/**
 * The journal's notice and the recent uploads, naming drones and organizations from the lists the pages
 * already ask for (the drone dialog's and the organization menu's, so the cache answers).
 */
export function UploadHistory({ organizationID }: { organizationID: string | null }) {
  const { history, status } = useJournal();
  const skip = history.length === 0;
  const drones = useQuery(useMemo(() => droneNamesQuery(organizationID), [organizationID]), { skip });
  const organizations = useQuery(ORGANIZATIONS_QUERY, { skip });

  const droneNames = useMemo(() => namesOf(drones.data?.drones), [drones.data]);
  const organizationNames = useMemo(() => namesOf(organizations.data?.organizations), [organizations.data]);
  const droneName = useCallback((uuid: string) => droneNames.get(uuid), [droneNames]);
  const organizationName = useCallback((uuid: string) => organizationNames.get(uuid), [organizationNames]);

  if (skip && status.mode === 'on') return null;
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <JournalStatusNotice />
      <RecentUploads droneName={droneName} organizationName={organizationName} />
    </Box>
  );
}

// Rows without a string uuid and name are left out, as the drone dialog does.
function namesOf(rows: unknown): Map<string, string> {
  const names = new Map<string, string>();
  if (!Array.isArray(rows)) return names;
  for (const row of rows as { uuid?: unknown; name?: unknown }[]) {
    if (typeof row?.uuid === 'string' && typeof row?.name === 'string') names.set(row.uuid, row.name);
  }
  return names;
}
