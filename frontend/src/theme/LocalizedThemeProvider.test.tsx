import Autocomplete from '@mui/material/Autocomplete';
import TextField from '@mui/material/TextField';
import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { i18n } from '../lib/i18n';
import { LocalizedThemeProvider } from './LocalizedThemeProvider';

describe('LocalizedThemeProvider', () => {
  afterEach(() => i18n.changeLanguage('en'));

  it.each([
    ['en', 'No options'],
    ['it-IT', 'Nessuna opzione'],
    ['de', 'No options'],
  ])("in %s gives the component library's own texts in that language: %j", async (language, noOptions) => {
    await i18n.changeLanguage(language);
    render(
      <LocalizedThemeProvider>
        <Autocomplete open options={[]} renderInput={(params) => <TextField {...params} label="Drone" />} />
      </LocalizedThemeProvider>,
    );
    expect(screen.getByText(noOptions)).toBeInTheDocument();
  });

  it('follows a change of language without a reload', async () => {
    render(
      <LocalizedThemeProvider>
        <Autocomplete open options={[]} renderInput={(params) => <TextField {...params} label="Drone" />} />
      </LocalizedThemeProvider>,
    );
    expect(screen.getByText('No options')).toBeInTheDocument();
    await act(() => i18n.changeLanguage('it'));
    expect(screen.getByText('Nessuna opzione')).toBeInTheDocument();
  });
});
