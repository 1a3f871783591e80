(async () => {
  if (window.zovarez?.test) await window.zovarez.test.Probe.Report({ index: location.pathname });
})();
