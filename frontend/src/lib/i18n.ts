import i18next, { type i18n as I18n, type InitOptions } from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import en from '../locales/en.json';
import it from '../locales/it.json';

export const resources = {
  en: { translation: en },
  it: { translation: it },
} as const;

export const i18nOptions: InitOptions = {
  resources,
  ns: ['translation'],
  defaultNS: 'translation',
  fallbackLng: 'en',
  // The resources keep the older plural format ("key" and "key_plural").
  compatibilityJSON: 'v3',
  // React escapes text when it renders.
  interpolation: { escapeValue: false },
  detection: {
    order: ['querystring', 'cookie', 'localStorage', 'sessionStorage', 'navigator', 'htmlTag'],
    lookupQuerystring: 'lng',
    lookupCookie: 'i18next',
    lookupLocalStorage: 'i18nextLng',
    lookupSessionStorage: 'i18nextLng',
    caches: ['localStorage'],
    excludeCacheFor: ['cimode'],
  },
};

/**
 * A configured, initialised translation instance; initialisation is synchronous (inline resources), so the
 * language is settled before the first render. Only the page's own instance binds to React.
 */
export function createI18n(binding: 'react' | 'none' = 'react'): I18n {
  const instance = i18next.createInstance().use(LanguageDetector);
  if (binding === 'react') instance.use(initReactI18next);
  void instance.init(i18nOptions);
  return instance;
}

export const i18n = createI18n();
