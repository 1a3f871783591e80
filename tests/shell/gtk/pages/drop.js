(async () => {
  window.zovarez.runtime.onFileDrop((x, y, paths) => {
    window.zovarez.test.Probe.Report({ x, y, paths, href: location.href });
  }, true);
  await window.zovarez.test.Probe.Report({ ready: true });
})();
