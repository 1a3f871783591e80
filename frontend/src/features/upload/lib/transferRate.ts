/** One reading of the bytes sent so far, at a time in milliseconds. */
export interface ByteSample {
  at: number;
  sentBytes: number;
}

/** How far back the moving average of the speed looks. */
export const RATE_WINDOW_MS = 10_000;

/**
 * Adds a reading and drops those the window no longer needs: the oldest kept one is the last at or before
 * the window's start, so the average always spans the whole window once it has run that long. A reading
 * below the last one (a new run's counter) starts over.
 */
export function addSample(samples: ByteSample[], sample: ByteSample, windowMs = RATE_WINDOW_MS): ByteSample[] {
  const last = samples.at(-1);
  if (last && (sample.sentBytes < last.sentBytes || sample.at < last.at)) return [sample];
  const kept = [...samples, sample];
  const start = sample.at - windowMs;
  let first = 0;
  while (first + 1 < kept.length && kept[first + 1].at <= start) first += 1;
  return kept.slice(first);
}

/** Bytes per second over the kept readings; null until two readings span some time. */
export function bytesPerSecond(samples: ByteSample[]): number | null {
  if (samples.length < 2) return null;
  const first = samples[0];
  const last = samples[samples.length - 1];
  if (last.at <= first.at) return null;
  return ((last.sentBytes - first.sentBytes) * 1000) / (last.at - first.at);
}

/** Seconds until the remaining bytes are sent at the given speed; null without a speed to go by. */
export function remainingSecondsFromBytes(sentBytes: number, totalBytes: number, rate: number | null): number | null {
  if (rate === null || !(rate > 0) || !(totalBytes > 0)) return null;
  return Math.max(0, totalBytes - sentBytes) / rate;
}
