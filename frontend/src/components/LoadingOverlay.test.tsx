import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { renderWithProviders } from '../test/renderWithProviders';
import { LoadingOverlay } from './LoadingOverlay';

// The backdrop hides its content from the accessibility tree.
const indicator = () => screen.getByRole('progressbar', { hidden: true });

describe('LoadingOverlay', () => {
  it.each([
    [undefined, 'indeterminate', null],
    [0, 'indeterminate', null],
    [Number.NaN, 'indeterminate', null],
    [0.25, 'determinate', '25'],
    [1, 'determinate', '100'],
  ])('with progress %s shows an %s indicator', (progress, variant, value) => {
    renderWithProviders(<LoadingOverlay open progress={progress} />);
    expect(indicator()).toHaveClass(`MuiCircularProgress-${variant}`, 'MuiCircularProgress-colorSecondary');
    expect(indicator()).toHaveStyle({ width: '70px', height: '70px' });
    if (value) expect(indicator()).toHaveAttribute('aria-valuenow', value);
    else expect(indicator()).not.toHaveAttribute('aria-valuenow');
  });

  it('shows a notice under the indicator only when given one', () => {
    const { unmount } = renderWithProviders(<LoadingOverlay open />);
    expect(screen.queryByRole('status', { hidden: true })).not.toBeInTheDocument();
    unmount();
    renderWithProviders(<LoadingOverlay open notice={{ title: 'Cannot reach', detail: '<b>why</b>' }} />);
    const notice = screen.getByRole('status', { hidden: true });
    expect(notice).toHaveTextContent('Cannot reach<b>why</b>');
    expect(notice.querySelector('b')).toBeNull();
    expect(indicator()).toBeInTheDocument();
  });

  it('sits above the app bar and the drawer, sized and placed as asked', () => {
    renderWithProviders(<LoadingOverlay open height="50%" width="40%" top="10px" left="20px" />);
    const backdrop = document.querySelector('.MuiBackdrop-root')!;
    expect(backdrop).toHaveStyle({ zIndex: '1300', height: '50%', width: '40%', top: '10px', left: '20px' });
  });

  it('offers Cancel only with onCancel, and calls it', async () => {
    const onCancel = vi.fn();
    const { unmount } = renderWithProviders(<LoadingOverlay open />);
    expect(screen.queryByRole('button', { hidden: true })).not.toBeInTheDocument();
    unmount();
    renderWithProviders(<LoadingOverlay open onCancel={onCancel} />);
    const cancel = screen.getByRole('button', { name: 'Cancel', hidden: true });
    expect(cancel).toHaveClass('MuiButton-textSecondary', 'MuiButton-sizeMedium');
    await userEvent.setup().click(cancel);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
