import { useEffect, useState } from 'react';
import { App, type ImageCheck } from '../../../lib/native';

const POLL_MS = 1000;

/**
 * The check of the folder handed over last, read while `active` (the drone dialog is open): at once, then
 * once a second until it has ended. null until the first answer, and again once inactive.
 */
export function useImageCheck(active: boolean): ImageCheck | null {
  const [check, setCheck] = useState<ImageCheck | null>(null);

  useEffect(() => {
    if (!active) {
      setCheck(null);
      return undefined;
    }
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = () => {
      App.GetCheck()
        .then((answer) => {
          if (stopped) return;
          setCheck(answer);
          if (answer.state === 'running') timer = setTimeout(poll, POLL_MS);
        })
        .catch(() => {
          // No native half (a plain browser) or a passing failure: ask again later.
          if (!stopped) timer = setTimeout(poll, POLL_MS);
        });
    };
    poll();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [active]);

  return check;
}
