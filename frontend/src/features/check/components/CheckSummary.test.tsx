import { screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { i18n } from '../../../lib/i18n';
import type { ImageCheck } from '../../../lib/native';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { CheckSummary } from './CheckSummary';

const DONE: ImageCheck = {
  state: 'done',
  folder: '/flights/2026-12-15',
  checked: 12,
  total: 12,
  flights: [
    {
      path: 'north',
      name: 'north',
      images: 6,
      problems: 2,
      start: '2024-05-01T10:00:00+02:00',
      end: '2024-05-01T10:20:00+02:00',
      positions: [[45, 9], [45.001, 9], [45.001, 9.001]],
    },
    { path: 'south', name: 'south', images: 1, problems: 1, start: null, end: null, positions: [] },
  ],
  problems: [
    { path: 'north/no-gps.jpg', problems: [{ kind: 'no-position', detail: '' }] },
    { path: 'north/cut.jpg', problems: [{ kind: 'damaged', detail: 'no-end-marker' }] },
    { path: 'south/copy.jpg', problems: [{ kind: 'duplicate', detail: 'north/0.jpg' }, { kind: 'no-time', detail: '' }] },
  ],
  problemFiles: 5,
  problemCounts: { 'no-position': 1, 'no-time': 1, damaged: 1, duplicate: 1 },
};

describe('CheckSummary', () => {
  beforeEach(() => i18n.changeLanguage('en'));

  it('shows each flight with its count, time span, problems and a plot of its positions', () => {
    renderWithProviders(<CheckSummary check={DONE} />);
    const flights = within(screen.getByRole('list', { name: '/flights/2026-12-15' })).getAllByRole('listitem');
    expect(flights.map((item) => item.textContent)).toEqual([
      'north · 6 images2024-05-01 10:00:00+02:00 to 2024-05-01 10:20:00+02:002 problems',
      // The plot of a flight without positions says so.
      'no positionssouth · 1 imageno capture times1 problem',
    ]);
    const plot = screen.getByRole('img', { name: 'Positions of the flight north' });
    expect(plot.querySelectorAll('circle')).toHaveLength(3);
    expect(plot.querySelector('polyline')).not.toBeNull();
    expect(screen.getByRole('img', { name: 'Positions of the flight south' })).toHaveTextContent('no positions');
  });

  it.each([
    ['en', ['no position', 'damaged (cut short)', 'a copy of north/0.jpg, no capture time', 'and 2 more']],
    ['it', ['senza posizione', 'danneggiata (troncata)', 'copia di north/0.jpg, senza orario di scatto', 'e altre 2']],
  ])('lists the images with problems and why, in %s', async (language, reasons) => {
    await i18n.changeLanguage(language);
    renderWithProviders(<CheckSummary check={DONE} />);
    const list = screen.getAllByRole('list').at(-1)!;
    const items = within(list).getAllByRole('listitem');
    expect(items.map((item) => item.querySelector('p')?.textContent)).toEqual(reasons);
  });

  it.each([
    ['running', { ...DONE, state: 'running', checked: 3, flights: [], problems: [] } as ImageCheck, 'Checking the images… 3 of 12'],
    ['failed', { ...DONE, state: 'failed', flights: [], problems: [] } as ImageCheck, 'The images could not be checked.'],
  ])('says when the check is %s', (_state, check, text) => {
    renderWithProviders(<CheckSummary check={check} />);
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('shows nothing before a check', () => {
    const { container } = renderWithProviders(<CheckSummary check={null} />);
    expect(container).toBeEmptyDOMElement();
  });
});
