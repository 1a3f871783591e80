import type { TFunction } from 'i18next';

/**
 * Seconds still to go, from the average time per finished file since `elapsedMs` began; null until a file
 * has finished, since there is no average yet.
 */
export function remainingSeconds(elapsedMs: number, uploaded: number, total: number): number | null {
  if (!(uploaded > 0) || !Number.isFinite(elapsedMs)) return null;
  return Math.max(0, ((elapsedMs / uploaded) * (total - uploaded)) / 1000);
}

export function remainingTimeText(seconds: number, t: TFunction): string {
  if (seconds >= 3600) {
    const hours = Math.floor(seconds / 3600);
    const minutes = Math.floor((seconds % 3600) / 60);
    return `${t('upload.timeUnits.hours', { count: hours })} ${t('upload.timeUnits.minutes', { count: minutes })}`;
  }
  if (seconds >= 60) return t('upload.timeUnits.minutes', { count: Math.floor(seconds / 60) });
  return t('upload.timeUnits.seconds', { count: Math.round(seconds) });
}

/** Share of the files finished, in percent; 0 while the total is not known yet. */
export function uploadPercentage(uploaded: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, (uploaded / total) * 100));
}
