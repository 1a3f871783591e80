import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createI18n, resources } from './i18n';

function keysOf(tree: object, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'object' && value !== null ? keysOf(value, `${prefix}${key}.`) : [`${prefix}${key}`],
  );
}

interface Environment {
  navigator?: string[];
  stored?: string;
  cookie?: string;
  query?: string;
}

function clearCookie() {
  document.cookie = 'i18next=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/';
}

describe('language detection', () => {
  beforeEach(() => {
    document.documentElement.lang = 'en';
    // The page's own instance, created on import, has already stored what it detected.
    localStorage.clear();
  });
  afterEach(() => {
    clearCookie();
    window.history.replaceState(null, '', '/');
  });

  function detectWith({ navigator: languages = [], stored, cookie, query }: Environment) {
    vi.spyOn(window.navigator, 'languages', 'get').mockReturnValue(languages);
    vi.spyOn(window.navigator, 'language', 'get').mockReturnValue(languages[0] as string);
    if (stored) localStorage.setItem('i18nextLng', stored);
    if (cookie) document.cookie = `i18next=${cookie}; path=/`;
    if (query) window.history.replaceState(null, '', `/?${query}`);
    return createI18n('none');
  }

  it.each<[string, Environment, { language: string; resolved: string; text: string }]>([
    ['first start in Italian', { navigator: ['it-IT'] }, { language: 'it-IT', resolved: 'it', text: 'Lingua' }],
    ['first start in German', { navigator: ['de-DE'] }, { language: 'de-DE', resolved: 'en', text: 'Language' }],
    ['British English', { navigator: ['en-GB'] }, { language: 'en-GB', resolved: 'en', text: 'Language' }],
    ['a stored choice over the web view', { navigator: ['de-DE'], stored: 'it' }, { language: 'it', resolved: 'it', text: 'Lingua' }],
    ['the query parameter over a stored choice', { stored: 'it', query: 'lng=en' }, { language: 'en', resolved: 'en', text: 'Language' }],
    ['the cookie over a stored choice', { stored: 'en', cookie: 'it' }, { language: 'it', resolved: 'it', text: 'Lingua' }],
    ['nothing but the page template', {}, { language: 'en', resolved: 'en', text: 'Language' }],
  ])('%s', (_case, environment, expected) => {
    const i18n = detectWith(environment);
    expect(i18n.language).toBe(expected.language);
    expect(i18n.resolvedLanguage).toBe(expected.resolved);
    expect(i18n.t('common.language')).toBe(expected.text);
    expect(localStorage.getItem('i18nextLng')).toBe(expected.language);
  });

  it('never stores cimode', () => {
    const i18n = detectWith({ query: 'lng=cimode' });
    expect(i18n.language).toBe('cimode');
    expect(localStorage.getItem('i18nextLng')).toBeNull();
  });

  it('works where storage is unavailable, and keeps nothing', async () => {
    const storage = Object.getOwnPropertyDescriptor(window, 'localStorage')!;
    const session = Object.getOwnPropertyDescriptor(window, 'sessionStorage')!;
    const denied = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    Object.defineProperty(window, 'localStorage', { configurable: true, get: denied });
    Object.defineProperty(window, 'sessionStorage', { configurable: true, get: denied });
    try {
      vi.spyOn(window.navigator, 'languages', 'get').mockReturnValue(['it-IT']);
      // A fresh detector, as on a page load where storage is denied from the start.
      vi.resetModules();
      const fresh = await import('./i18n');
      const i18n = fresh.createI18n('none');
      expect(i18n.language).toBe('it-IT');
      expect(i18n.t('common.open')).toBe('Apri');
    } finally {
      Object.defineProperty(window, 'localStorage', storage);
      Object.defineProperty(window, 'sessionStorage', session);
    }
  });

  it('stores a changed language and finds it again after a reload', async () => {
    const first = detectWith({ navigator: ['en-US'] });
    await first.changeLanguage('it');
    expect(localStorage.getItem('i18nextLng')).toBe('it');
    const reloaded = createI18n('none');
    expect(reloaded.language).toBe('it');
    expect(reloaded.t('common.close')).toBe('Chiudi');
  });
});

describe('lookups', () => {
  const en = createI18n('none');
  const it_ = createI18n('none');
  beforeEach(async () => {
    await en.changeLanguage('en');
    await it_.changeLanguage('it');
  });

  it('has every key in both languages', () => {
    expect(keysOf(resources.it.translation).sort()).toEqual(keysOf(resources.en.translation).sort());
  });

  it('has every key the pages name in their code', () => {
    // Every static key in the sources (views, tables of codes, tests), e.g. 'upload.failCauses.status'.
    const sources = import.meta.glob(['../**/*.{ts,tsx}', '!../**/*.d.ts'], { query: '?raw', import: 'default', eager: true });
    const known = new Set(keysOf(resources.en.translation).map((key) => key.replace(/_plural$/, '')));
    const named = new Set<string>();
    for (const text of Object.values(sources) as string[]) {
      for (const match of text.matchAll(/['"`]((?:common|dropZone|upload|policies|droneDialog|session|journal)\.[A-Za-z.]+[A-Za-z])['"`]/g)) {
        // The theme's palette has a "common" group too.
        if (!/^common\.(white|black)$/.test(match[1])) named.add(match[1]);
      }
    }
    expect(named.size).toBeGreaterThan(50);
    expect([...named].filter((key) => !known.has(key)).sort()).toEqual([]);
  });

  it.each([
    ['en', 1, 'Successfully uploaded 1 file'],
    ['en', 3, 'Successfully uploaded 3 files'],
    ['en', 0, 'Successfully uploaded 0 files'],
    ['it', 1, 'Caricato con successo 1 file'],
    ['it', 3, 'Caricati con successo 3 file'],
    ['it', 1000000, 'Caricati con successo 1000000 file'],
  ])('counts the completion message in %s by %d through the "_plural" key', (language, count, text) => {
    const instance = language === 'en' ? en : it_;
    expect(instance.t('upload.completedMessage', { count })).toBe(text);
  });

  it('takes the plural text from the "_plural" key and nothing else', () => {
    const probe = createI18n('none');
    probe.addResourceBundle('en', 'translation', { probe: 'one', probe_plural: 'plural', probe_other: 'other' });
    expect(probe.t('probe', { lng: 'en', count: 2 })).toBe('plural');
  });

  it.each(['en', 'it'])('gives the time units one text for every count in %s', (language) => {
    const instance = language === 'en' ? en : it_;
    expect(instance.t('upload.timeUnits.hours', { count: 2 })).toBe(language === 'en' ? '2 hour(s)' : '2 ora/e');
    expect(instance.t('upload.timeUnits.hours', { count: 1 })).toBe(language === 'en' ? '1 hour(s)' : '1 ora/e');
  });

  it.each(['en', 'it'])('shows a missing key itself, or the default text, in %s', (language) => {
    const instance = language === 'en' ? en : it_;
    expect(instance.t('Logout')).toBe('Logout');
    const defaults = { defaultValue: 'one thing', defaultValue_plural: '{{count}} things' };
    expect(instance.t('missing.key', { ...defaults, count: 1 })).toBe('one thing');
    expect(instance.t('missing.key', { ...defaults, count: 4 })).toBe('4 things');
  });

  it('inserts values without escaping them', () => {
    expect(en.t('upload.estimatedTime', { time: '<b>5 & 6</b>' })).toBe('Estimated time remaining: <b>5 & 6</b>');
  });

  it('falls back to English for a code without a resource', async () => {
    await it_.changeLanguage('de-DE');
    expect(it_.language).toBe('de-DE');
    expect(it_.resolvedLanguage).toBe('en');
    expect(it_.t('common.version')).toBe('version');
  });
});
