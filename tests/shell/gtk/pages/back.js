(async () => {
  await window.zovarez.test.Probe.Report({ back: location.href });
})();
