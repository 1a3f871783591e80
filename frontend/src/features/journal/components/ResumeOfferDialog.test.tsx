import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../../../lib/i18n';
import { App, makeOffer, resetFakeNative, type ResumeOffer } from '../../../test/fakeNative';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { JournalProvider } from './JournalProvider';
import { ResumeOfferDialog } from './ResumeOfferDialog';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

function renderOffer(offer: ResumeOffer | null, ready = true) {
  App.GetResumeOffer.mockResolvedValue(offer);
  const view = renderWithProviders(
    <JournalProvider>
      <ResumeOfferDialog ready={ready} />
    </JournalProvider>,
  );
  return {
    ...view,
    rerenderReady: (next: boolean) =>
      view.rerender(
        <JournalProvider>
          <ResumeOfferDialog ready={next} />
        </JournalProvider>,
      ),
  };
}

describe('ResumeOfferDialog', () => {
  beforeEach(async () => {
    resetFakeNative();
    await i18n.changeLanguage('en');
  });
  afterEach(() => i18n.changeLanguage('en'));

  it.each([
    ['en', 10, 'An upload of survey (3 of 10 files) was interrupted. Resume?', 'Resume', 'Discard'],
    ['en', 1, 'An upload of survey (0 of 1 file) was interrupted. Resume?', 'Resume', 'Discard'],
    ['it', 10, 'Un caricamento di survey (3 di 10 file) è stato interrotto. Riprendere?', 'Riprendi', 'Scarta'],
  ])('in %s, offers an interrupted run of %i files with Resume and Discard', async (language, files, message, resume, discard) => {
    await i18n.changeLanguage(language);
    renderOffer(makeOffer({ files, uploaded: files === 1 ? 0 : 3 }));
    const dialog = await screen.findByRole('dialog', { description: message });
    expect(within(dialog).getAllByRole('button').map((button) => button.textContent)).toEqual([discard, resume]);
    expect(within(dialog).getByRole('button', { name: resume })).toHaveFocus();
  });

  it('asks only once the native half has the organization', async () => {
    const { rerenderReady } = renderOffer(makeOffer(), false);
    await Promise.resolve();
    expect(App.GetResumeOffer).not.toHaveBeenCalled();
    rerenderReady(true);
    expect(await screen.findByRole('dialog')).toBeInTheDocument();
    expect(App.GetResumeOffer).toHaveBeenCalledTimes(1);
  });

  it('resumes the offered run by its id, reads the history again and goes', async () => {
    const user = userEvent.setup();
    App.ResumeRun.mockResolvedValue('r-7');
    renderOffer(makeOffer());
    const dialog = await screen.findByRole('dialog');
    App.GetHistory.mockClear();
    await user.click(within(dialog).getByRole('button', { name: 'Resume' }));
    expect(App.ResumeRun).toHaveBeenCalledWith('r-7');
    expect(App.DiscardRun).not.toHaveBeenCalled();
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(App.GetHistory).toHaveBeenCalled();
  });

  it('says so and stays when the native half refuses to resume', async () => {
    const user = userEvent.setup();
    App.ResumeRun.mockResolvedValue('');
    renderOffer(makeOffer());
    const dialog = await screen.findByRole('dialog');
    await user.click(within(dialog).getByRole('button', { name: 'Resume' }));
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('The upload could not be resumed');
    expect(within(dialog).getByRole('button', { name: 'Resume' })).toBeEnabled();
  });

  it('discards the offered run by its id, and does not offer it again', async () => {
    const user = userEvent.setup();
    const { unmount } = renderOffer(makeOffer());
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Discard' }));
    expect(App.DiscardRun).toHaveBeenCalledWith('r-7');
    expect(App.ResumeRun).not.toHaveBeenCalled();
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    unmount();
    // A native half that has not caught up yet still answers with it.
    renderOffer(makeOffer());
    await waitFor(() => expect(App.GetResumeOffer).toHaveBeenCalledTimes(2));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it.each([
    ['en', 'The folder /data/survey of an interrupted upload is missing. It was moved or renamed.', 'Close', 'Discard'],
    ['it', 'La cartella /data/survey di un caricamento interrotto non esiste più. È stata spostata o rinominata.', 'Chiudi', 'Scarta'],
  ])('in %s, a run whose folder is missing can only be discarded or left for later', async (language, message, close, discard) => {
    await i18n.changeLanguage(language);
    const user = userEvent.setup();
    const { unmount } = renderOffer(makeOffer({ missing: true }));
    const dialog = await screen.findByRole('dialog', { description: message });
    expect(within(dialog).getAllByRole('button').map((button) => button.textContent)).toEqual([close, discard]);
    await user.click(within(dialog).getByRole('button', { name: close }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(App.DiscardRun).not.toHaveBeenCalled();
    expect(App.ResumeRun).not.toHaveBeenCalled();
    // Left for later: not offered again in this window, even after a reload.
    unmount();
    renderOffer(makeOffer({ missing: true }));
    await waitFor(() => expect(App.GetResumeOffer).toHaveBeenCalledTimes(2));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it.each([
    ['no offer', () => App.GetResumeOffer.mockResolvedValue(null)],
    ['no page runtime', () => App.GetResumeOffer.mockRejectedValue(new Error('page runtime unavailable'))],
  ])('shows nothing with %s', async (_case, answer) => {
    answer();
    renderWithProviders(
      <JournalProvider>
        <ResumeOfferDialog ready />
      </JournalProvider>,
    );
    await waitFor(() => expect(App.GetResumeOffer).toHaveBeenCalled());
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });
});
