/** Points of an SVG view box of `width` x `height` for [latitude, longitude] pairs, north up, scaled alike. */
export function plotPoints(positions: [number, number][], width: number, height: number, margin: number): [number, number][] {
  if (positions.length === 0) return [];
  const latitudes = positions.map(([latitude]) => latitude);
  const longitudes = positions.map(([, longitude]) => longitude);
  const south = Math.min(...latitudes);
  const north = Math.max(...latitudes);
  const west = Math.min(...longitudes);
  const east = Math.max(...longitudes);
  // A degree of longitude shrinks with the cosine of the latitude: east-west distances as on the ground.
  const shrink = Math.cos((((south + north) / 2) * Math.PI) / 180);
  const spanX = (east - west) * shrink;
  const spanY = north - south;
  // An axis without extent (a flight along one line, a single point) sets no scale.
  const scales = [
    ...(spanX > 0 ? [(width - 2 * margin) / spanX] : []),
    ...(spanY > 0 ? [(height - 2 * margin) / spanY] : []),
  ];
  const scale = scales.length > 0 ? Math.min(...scales) : 1;
  // Centred: a flight along one line, or a single point, sits in the middle.
  const offsetX = (width - spanX * scale) / 2;
  const offsetY = (height - spanY * scale) / 2;
  return positions.map(([latitude, longitude]) => [
    offsetX + (longitude - west) * shrink * scale,
    offsetY + (north - latitude) * scale,
  ]);
}
