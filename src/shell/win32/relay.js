// The bridge's relay on WebView2: carries the page runtime's messages over chrome.webview, and keeps
// files dropped from outside away from the web view (which would open them) and from the page's own
// handlers, handing the File objects to the native side, which reads their paths.
(() => {
  'use strict';
  // Injected into every document: only the pages' own origin gets the relay.
  if (!location.href.startsWith(__ZOVAREZ_ORIGIN__ + '/') || !window.chrome || !window.chrome.webview) return;
  const webview = window.chrome.webview;
  document.addEventListener('zovarez:to-native', (event) => webview.postMessage(String(event.detail)));
  webview.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    document.dispatchEvent(new CustomEvent('zovarez:from-native', { detail: event.data }));
  });
  const carriesFiles = (event) => Boolean(event.dataTransfer) && Array.from(event.dataTransfer.types).includes('Files');
  const hold = (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    event.dataTransfer.dropEffect = 'copy';
  };
  window.addEventListener('dragenter', hold, true);
  window.addEventListener('dragover', hold, true);
  window.addEventListener(
    'drop',
    (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      const message = JSON.stringify({ drop: { x: event.clientX, y: event.clientY } });
      webview.postMessageWithAdditionalObjects(message, event.dataTransfer.files);
    },
    true,
  );
})();
