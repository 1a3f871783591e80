import type { DroneSelectPayload } from '../../../lib/native';

/**
 * The payload of a "DRONE_SELECT" event, or null when it is not one. Keys are matched without regard to
 * letter case, as the native half decodes them; a request without a folder asks for nothing.
 */
export function toDroneSelectPayload(value: unknown): DroneSelectPayload | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const field = (name: string): unknown =>
    Object.entries(value).find(([key]) => key.toLowerCase() === name.toLowerCase())?.[1];
  const dir = field('Dir');
  if (typeof dir !== 'string' || dir === '') return null;
  return { Dir: dir, DroneUUID: '' };
}
