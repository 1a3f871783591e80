(async () => {
  const app = window.zovarez.app.App;
  const results = {};
  for (const method of ['IsLoggedIn', 'Logout', 'GetAccessToken', 'GetUserEmail', 'GetUserName', 'IsUploading',
                        'TotalMedia', 'CurrentMedia', 'FailedMedia', 'GetRun', 'SelectFolder']) {
    results[method] = await app[method]();
  }
  results.Reset = await app.Reset();
  results.ResetRun = await app.ResetRun('r-none');
  results.SetOrganizationUUID = await app.SetOrganizationUUID('0b9c7c1e-3f1a-4e8e-9d2a-1c2b3d4e5f60');
  const rejection = async (promise) => { try { await promise; return 'resolved'; } catch (e) { return e.message; } };
  results.wrongCount = await rejection(app.SetOrganizationUUID());
  results.wrongType = await rejection(app.SetOrganizationUUID(42));
  // An unknown method and malformed messages sent straight to the relay.
  const raw = (detail) => new Promise((resolve) => {
    const id = 900000 + Math.floor(Math.random() * 1000);
    const listener = (event) => {
      const message = JSON.parse(event.detail);
      if (message.id === id) { document.removeEventListener('zovarez:from-native', listener); resolve(message); }
    };
    document.addEventListener('zovarez:from-native', listener);
    document.dispatchEvent(new CustomEvent('zovarez:to-native', { detail: JSON.stringify({ id, message: detail }) }));
  });
  results.unknown = await raw({ kind: 'call', name: 'app.App.DropDatabase', values: [] });
  results.malformed = await raw({ kind: 'call', name: 'app.App.IsLoggedIn', values: 'nope' });
  results.oversized = await raw({ kind: 'emit', name: 'X', values: ['x'.repeat(5 * 1024 * 1024)] });
  results.runtimeKeys = Object.keys(window.zovarez).sort();
  await window.zovarez.test.Probe.Report(results);
})();
