# Shared by the tool's runs against a local cloud (sourced): start a fresh cloud on free ports,
# sign the test pilot in, and compare what arrived with the files sent.
# Needs $cloud (the cloud/ folder) and $work (a temporary folder the caller removes).

# Exits 77 (skipped) when the cloud is not installed.
cloud_require() {
  if [[ ! -d "$cloud/node_modules" ]] || ! command -v node >/dev/null; then
    echo "skipped: the local cloud is not installed (cloud/setup)"
    exit 77
  fi
}

# cloud_start [cloud/up options...]: a fresh cloud with its state in $work/state; sets $api and
# exports ZOVAREZ_TOKEN (the test pilot's access token, as the cloud's own load test gets it).
cloud_start() {
  # The runs' journal lives with the test, never in the account's own state folder.
  export XDG_STATE_HOME="$work/xdg-state"
  "$cloud/up" --state "$work/state" --idp-port 0 --api-port 0 --storage-port 0 "$@" >/dev/null
  cat >"$work/token.mjs" <<JS
import { readFileSync } from 'node:fs';
import { loadSettings } from '$cloud/src/config.js';
import { accessToken } from '$cloud/bench/load.js';
const { urls } = JSON.parse(readFileSync(process.argv[2] + '/cloud.json', 'utf8'));
const settings = loadSettings();
const cloud = { urls, clientId: settings.ZOVAREZ_OIDC_CLIENT_ID, clientSecret: settings.ZOVAREZ_OIDC_CLIENT_SECRET };
process.stdout.write(await accessToken(cloud));
JS
  api="$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).urls.api)' "$work/state/cloud.json")"
  ZOVAREZ_TOKEN="$(node "$work/token.mjs" "$work/state")"
  export ZOVAREZ_TOKEN
}

# cloud_lift_switches: the cloud's test holds and refusals end (SIGHUP); returns once its log says so.
cloud_lift_switches() {
  local before
  before="$(grep -c "test switches lifted" "$work/state/cloud.log" || true)"
  kill -HUP "$(cat "$work/state/cloud.pid")"
  for _ in $(seq 1 100); do
    (($(grep -c "test switches lifted" "$work/state/cloud.log" || true) > before)) && return 0
    sleep 0.1
  done
  echo "the cloud did not lift its test switches"
  return 1
}

cloud_stop() {
  "$cloud/down" --state "$work/state" >/dev/null 2>&1 || true
}

# cloud_arrived_exactly_once FILE...: the SHA-256 digests of the files equal, as a multiset, those
# of the entries completed as "uploaded", each stored whole; so no file arrived twice or not at all.
cloud_arrived_exactly_once() {
  "$cloud/arrivals" --state "$work/state" >"$work/media.json"
  local expected stored
  expected="$(sha256sum "$@" | cut -d' ' -f1 | sort)"
  stored="$(node -e '
    const entries = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    for (const e of entries) {
      if (e.status !== "uploaded") continue;
      console.log(e.storedSize === e.size ? e.sha256 : `stored ${e.storedSize} of ${e.size} bytes: ${e.id}`);
    }
  ' "$work/media.json" | sort)"
  if [[ "$expected" != "$stored" ]]; then
    echo "the uploaded entries differ from the files sent (< sent, > uploaded):"
    diff <(echo "$expected") <(echo "$stored") || true
    return 1
  fi
}
