// The bridge's relay: runs in an isolated world of the program's own pages, the only world that
// can reach the native message handler.
(() => {
  'use strict';
  // Patterns of user scripts ignore the port: the origin is checked here, inside the document.
  if (!location.href.startsWith(__ZOVAREZ_ORIGIN__ + '/')) return;
  const reply = (message) =>
    document.dispatchEvent(new CustomEvent('zovarez:from-native', { detail: JSON.stringify(message) }));
  document.addEventListener('zovarez:to-native', async (event) => {
    let id = null;
    try {
      const request = JSON.parse(event.detail);
      id = request.id;
      const answer = await window.webkit.messageHandlers.native.postMessage(JSON.stringify(request.message));
      reply({ type: 'reply', id, ok: true, result: JSON.parse(answer) });
    } catch (error) {
      reply({ type: 'reply', id, ok: false, error: String((error && error.message) || error) });
    }
  });
})();
