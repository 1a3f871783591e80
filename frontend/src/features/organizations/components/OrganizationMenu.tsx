import { useEffect, useState, type MouseEvent } from 'react';
import { useQuery } from '@apollo/client';
import GroupIcon from '@mui/icons-material/Group';
import IconButton from '@mui/material/IconButton';
import Menu from '@mui/material/Menu';
import MenuItem from '@mui/material/MenuItem';
import { useOrganization } from '../hooks/useOrganization';
import { ORGANIZATIONS_QUERY, type OrganizationsData } from '../api/organizationsQuery';

export interface Organization {
  uuid: string;
  name: string;
}

// Rows that are not {uuid, name} strings would break the menu; a result without a list is ignored.
function toOrganizations(data: OrganizationsData | undefined): Organization[] | undefined {
  const rows: unknown = data?.organizations;
  if (!Array.isArray(rows)) return undefined;
  return rows
    .filter((row): row is Organization => typeof row?.uuid === 'string' && typeof row?.name === 'string')
    .map(({ uuid, name }) => ({ uuid, name }));
}

/** App-bar menu that lists the user's organizations and sets the current one. */
export function OrganizationMenu() {
  const { organizationID, setOrganizationID } = useOrganization();
  const { data } = useQuery(ORGANIZATIONS_QUERY);
  const [organizations, setOrganizations] = useState<Organization[]>([]);
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const open = Boolean(anchor);

  useEffect(() => {
    const next = toOrganizations(data);
    if (next) setOrganizations(next);
  }, [data]);

  useEffect(() => {
    if (organizations.length === 1) setOrganizationID(organizations[0].uuid);
  }, [organizations, setOrganizationID]);

  if (organizations.length <= 1) return null;
  return (
    <>
      <IconButton
        size="large"
        color="inherit"
        aria-haspopup="true"
        aria-controls={open ? 'menu-org' : undefined}
        aria-expanded={open ? 'true' : undefined}
        onClick={(event: MouseEvent<HTMLElement>) => setAnchor(event.currentTarget)}
      >
        <GroupIcon />
      </IconButton>
      <Menu
        id="menu-org"
        anchorEl={anchor}
        open={open}
        onClose={() => setAnchor(null)}
        slotProps={{ paper: { style: { maxHeight: '60vh' } } }}
      >
        <MenuItem selected={!organizationID} onClick={() => setOrganizationID(null)}>
          <em>None</em>
        </MenuItem>
        {organizations.map((organization) => (
          <MenuItem
            key={organization.uuid}
            selected={organization.uuid === organizationID}
            onClick={() => setOrganizationID(organization.uuid)}
          >
            {organization.name}
          </MenuItem>
        ))}
      </Menu>
    </>
  );
}
