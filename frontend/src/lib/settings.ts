// Endpoints fixed when the pages are built (see vite.config.ts).
export const GRAPHQL_URL = import.meta.env.ZOVAREZ_GRAPHQL_URL;
export const HUB_URL = import.meta.env.ZOVAREZ_HUB_URL;
export const DOWNLOAD_URL = import.meta.env.ZOVAREZ_DOWNLOAD_URL;
export const POLICY_URL = import.meta.env.ZOVAREZ_POLICY_URL;
export const POLICY_ID = import.meta.env.ZOVAREZ_POLICY_ID;

export const VERSION = 'v0.0.5';
