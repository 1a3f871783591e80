import { useEffect, useRef, useState } from 'react';
import type { Run } from '../../../lib/native';
import { addSample, bytesPerSecond, type ByteSample } from '../lib/transferRate';

/**
 * The moving average of the speed in bytes per second, from a reading of sentBytes at every poll (a new run
 * record each time, so a stalled transfer brings the average down); null while there is none. The readings
 * start over with another run and while a run waits for the network, so that the wait does not drag the
 * average down once it goes on.
 */
export function useTransferRate(run: Run | null): number | null {
  const samples = useRef<{ runId: string; list: ByteSample[] }>({ runId: '', list: [] });
  const [rate, setRate] = useState<number | null>(null);
  useEffect(() => {
    if (!run || run.state !== 'uploading') {
      samples.current = { runId: '', list: [] };
      setRate(null);
      return;
    }
    const previous = samples.current.runId === run.id ? samples.current.list : [];
    const list = addSample(previous, { at: Date.now(), sentBytes: run.sentBytes });
    samples.current = { runId: run.id, list };
    setRate(bytesPerSecond(list));
  }, [run]);
  return rate;
}
