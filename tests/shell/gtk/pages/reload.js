(async () => {
  const count = Number(sessionStorage.getItem('loads') || '0') + 1;
  sessionStorage.setItem('loads', String(count));
  if (count < 4) { setTimeout(() => location.reload(), 50); return; }
  await window.zovarez.test.Probe.Report({ loads: count });
})();
