(async () => {
  const runtime = window.zovarez.runtime;
  const seen = { once: 0, all: 0, off: 0 };
  runtime.on('PING', () => { seen.once += 1; }, 1);
  runtime.on('PING', (...values) => {
    seen.all += 1;
    // Answer with what arrived, so the native side sees the round trip.
    runtime.emit('PONG', { received: values, seen: { ...seen } });
  });
  runtime.on('GONE', () => { seen.off += 1; });
  runtime.off('GONE');
  await window.zovarez.test.Probe.Report({ ready: true });
})();
