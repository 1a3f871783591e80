import { gql, type TypedDocumentNode } from '@apollo/client';
import { andFilter, notDeletedFilter, organizationFilter } from '../../../lib/filters';

export interface Drone {
  id: number | string;
  uuid: string;
  name: string;
}

export interface DroneNamesData {
  drones: Drone[];
}

/** The live drones of the organization (or, without one, those of no organization), newest first. */
export function droneNamesQuery(organizationID: string | null): TypedDocumentNode<DroneNamesData> {
  // The tag keeps one parsed document per distinct text, so a render does not parse it again.
  return gql`
    query DroneNames {
      drones(where: ${andFilter(notDeletedFilter(), organizationFilter(organizationID))}, order_by: {created_at: desc}) {
        id
        uuid
        name
      }
    }
  `;
}
