/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, loadEnv } from 'vite';
import react from '@vitejs/plugin-react';

// Build-time settings of the pages. Defaults come from the shared settings of the local cloud, so the
// pages, the native half and the local cloud agree; a build for another cloud overrides them with
// environment variables (or a .env file here) of the same names.
const SETTING_NAMES = [
  'ZOVAREZ_GRAPHQL_URL',
  'ZOVAREZ_HUB_URL',
  'ZOVAREZ_DOWNLOAD_URL',
  'ZOVAREZ_POLICY_URL',
  'ZOVAREZ_POLICY_ID',
] as const;

const here = fileURLToPath(new URL('.', import.meta.url));
const sharedSettingsFile = fileURLToPath(new URL('../settings/local-cloud.env', import.meta.url));

function readEnvFile(path: string): Record<string, string> {
  const values: Record<string, string> = {};
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const match = /^\s*([A-Z0-9_]+)\s*=(.*)$/.exec(line);
    if (match) values[match[1]] = match[2].trim();
  }
  return values;
}

function settingsDefines(mode: string): Record<string, string> {
  const defaults = readEnvFile(sharedSettingsFile);
  const overrides = loadEnv(mode, here, 'ZOVAREZ_');
  const defines: Record<string, string> = {};
  for (const name of SETTING_NAMES) {
    const value = overrides[name] || defaults[name];
    if (!value) throw new Error(`setting ${name} is missing from ${sharedSettingsFile} and the environment`);
    defines[`import.meta.env.${name}`] = JSON.stringify(value);
  }
  return defines;
}

export default defineConfig(({ mode }) => ({
  base: '/',
  plugins: [react()],
  define: settingsDefines(mode),
  // The development server runs on an origin the local cloud accepts in its --dev mode.
  server: { host: '127.0.0.1', port: 34115, strictPort: true },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // Fonts and flags stay separate files so the web view loads only the subsets a text needs.
    assetsInlineLimit: 0,
    // One bundle served from the executable itself; there is no download to split.
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    css: false,
    restoreMocks: true,
    // Menus and dialogs take many rendering passes; the machine is shared, so leave room.
    testTimeout: 20000,
    // Loaded through Vitest, so a test can load it afresh (its storage check is cached per load).
    server: { deps: { inline: ['i18next-browser-languagedetector'] } },
  },
}));
