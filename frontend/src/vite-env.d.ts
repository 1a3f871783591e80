/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly ZOVAREZ_GRAPHQL_URL: string;
  readonly ZOVAREZ_HUB_URL: string;
  readonly ZOVAREZ_DOWNLOAD_URL: string;
  readonly ZOVAREZ_POLICY_URL: string;
  readonly ZOVAREZ_POLICY_ID: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
