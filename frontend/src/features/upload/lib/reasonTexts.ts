import type { TFunction } from 'i18next';
import type { FailedFile } from '../../../lib/native';

// The native codes and the keys of their texts. A code this build does not know falls back to the "other"
// text of its kind, never to the bare code; the native detail goes behind "Details", not into the text.
const START_FAILURES: Record<string, string> = {
  'not-a-folder': 'upload.startFailure.notAFolder',
  unreadable: 'upload.startFailure.unreadable',
  'no-images': 'upload.startFailure.noImages',
  'not-signed-in': 'upload.startFailure.notSignedIn',
  'folder-missing': 'upload.startFailure.folderMissing',
};

const REFUSALS: Record<string, string> = {
  'upload-in-progress': 'upload.refused.uploadInProgress',
};

const SKIP_REASONS: Record<string, string> = {
  empty: 'upload.skipReasons.empty',
  unsupported: 'upload.skipReasons.unsupported',
  unreadable: 'upload.skipReasons.unreadable',
  'left-out': 'upload.skipReasons.leftOut',
};

const FAIL_CAUSES: Record<string, string> = {
  status: 'upload.failCauses.status',
  'no-reply': 'upload.failCauses.noReply',
  unreachable: 'upload.failCauses.unreachable',
  unreadable: 'upload.failCauses.unreadable',
};

const STEPS: Record<string, string> = {
  create: 'upload.steps.create',
  PUT: 'upload.steps.put',
  complete: 'upload.steps.complete',
};

const textOf = (table: Record<string, string>, code: string) => (Object.hasOwn(table, code) ? table[code] : undefined);

/** Why a hand-off failed to start. */
export function startFailureText(reason: string, t: TFunction): string {
  return t(textOf(START_FAILURES, reason) ?? 'upload.startFailure.other');
}

/** Why a file could not be uploaded, and at which step, in the pilot's words. */
export function failedFileText(file: FailedFile, t: TFunction): string {
  const cause = t(textOf(FAIL_CAUSES, file.code) ?? 'upload.failCauses.other', { status: file.status });
  const step = textOf(STEPS, file.step);
  return step ? t('upload.failedAtStep', { step: t(step), cause }) : cause;
}

export function refusalText(code: string, t: TFunction): string {
  return t(textOf(REFUSALS, code) ?? 'upload.refused.other');
}

/** Why a file was skipped; an unknown code is shown as it came. */
export function skipReasonText(reason: string, t: TFunction): string {
  const key = textOf(SKIP_REASONS, reason);
  return key ? t(key) : reason;
}
