import type { TFunction } from 'i18next';

// The native codes and the keys of their texts. A code this build does not know falls back to the "other"
// text of its kind (with the native detail, when there is one), never to the bare code.
const START_FAILURES: Record<string, string> = {
  'not-a-folder': 'upload.startFailure.notAFolder',
  unreadable: 'upload.startFailure.unreadable',
  'no-images': 'upload.startFailure.noImages',
  'not-signed-in': 'upload.startFailure.notSignedIn',
  'no-organization': 'upload.startFailure.noOrganization',
  'folder-missing': 'upload.startFailure.folderMissing',
};

const REFUSALS: Record<string, string> = {
  'upload-in-progress': 'upload.refused.uploadInProgress',
};

const SKIP_REASONS: Record<string, string> = {
  empty: 'upload.skipReasons.empty',
  unsupported: 'upload.skipReasons.unsupported',
  unreadable: 'upload.skipReasons.unreadable',
};

const textOf = (table: Record<string, string>, code: string) => (Object.hasOwn(table, code) ? table[code] : undefined);

/** Why a hand-off failed to start, with the native detail after the text when there is one. */
export function startFailureText(reason: string, detail: string, t: TFunction): string {
  const text = t(textOf(START_FAILURES, reason) ?? 'upload.startFailure.other');
  return detail ? `${text} (${detail})` : text;
}

export function refusalText(code: string, t: TFunction): string {
  return t(textOf(REFUSALS, code) ?? 'upload.refused.other');
}

/** Why a file was skipped; an unknown code is shown as it came. */
export function skipReasonText(reason: string, t: TFunction): string {
  const key = textOf(SKIP_REASONS, reason);
  return key ? t(key) : reason;
}
