import { describe, expect, it } from 'vitest';
import { plotPoints } from './plot';

describe('plotPoints', () => {
  it('puts north up and east right, scaled alike on both axes', () => {
    // A square of 0.001 degrees at the equator: as wide as it is tall.
    const points = plotPoints([[0, 0], [0.001, 0], [0.001, 0.001], [0, 0.001]], 100, 100, 10);
    expect(points.map(([x, y]) => [Math.round(x), Math.round(y)])).toEqual([[10, 90], [10, 10], [90, 10], [90, 90]]);
  });

  it('narrows east-west distances away from the equator', () => {
    // At 60 degrees a degree of longitude is half as long as one of latitude.
    const square = plotPoints([[60, 9], [60.001, 9.002]], 200, 200, 0);
    expect(square[1][0] - square[0][0]).toBeCloseTo(square[0][1] - square[1][1], 0);
  });

  it('stretches a flight along one line across the plot, centred', () => {
    const [west, east] = plotPoints([[60, 9], [60, 9.002]], 200, 100, 10);
    expect([west, east]).toEqual([[10, 50], [190, 50]]);
  });

  it.each([
    ['no positions', [] as [number, number][], []],
    ['one position, in the middle', [[45, 9]] as [number, number][], [[80, 50]]],
  ])('%s', (_name, positions, expected) => {
    expect(plotPoints(positions, 160, 100, 6)).toEqual(expected);
  });
});
