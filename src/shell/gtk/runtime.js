// The page runtime: injected into the program's own pages only, in the pages' world. It talks to
// the relay in the bridge's isolated world through DOM events carrying JSON text.
(() => {
  'use strict';
  if (window.zovarez || !location.href.startsWith(__ZOVAREZ_ORIGIN__ + '/')) return;
  const toNative = 'zovarez:to-native';
  const fromNative = 'zovarez:from-native';
  const dropProperty = '--zovarez-drop-target';
  const dropValue = 'drop';

  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();
  let dropCallback = null;
  let useDropTarget = false;

  const send = (message) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent(toNative, { detail: JSON.stringify({ id, message }) }));
    });

  const deliver = (name, values) => {
    const list = listeners.get(name);
    if (!list) return;
    for (const listener of [...list]) {
      if (listener.remaining === 0) continue;
      if (listener.remaining > 0) listener.remaining -= 1;
      if (listener.remaining === 0) list.delete(listener);
      try {
        listener.callback(...values);
      } catch (error) {
        console.error(error);
      }
    }
    if (list.size === 0) listeners.delete(name);
  };

  const onDropTarget = (x, y) => {
    let element = document.elementFromPoint(x, y);
    while (element) {
      if (getComputedStyle(element).getPropertyValue(dropProperty).trim() === dropValue) return true;
      element = element.parentElement;
    }
    return false;
  };

  document.addEventListener(fromNative, (event) => {
    let message;
    try {
      message = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (message.type === 'reply') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.result);
      else call.reject(new Error(message.error));
    } else if (message.type === 'event' && Array.isArray(message.values)) {
      deliver(message.name, message.values);
    } else if (message.type === 'drop' && dropCallback) {
      if (!useDropTarget || onDropTarget(message.x, message.y)) dropCallback(message.x, message.y, message.paths);
    }
  });

  const bound = {};
  for (const fullName of __ZOVAREZ_METHODS__) {
    const [pkg, type, method] = fullName.split('.');
    bound[pkg] ??= {};
    bound[pkg][type] ??= {};
    bound[pkg][type][method] = (...args) => {
      let values;
      try {
        values = JSON.parse(JSON.stringify(args.map((a) => (a === undefined ? null : a))));
      } catch (error) {
        return Promise.reject(new Error(`cannot encode arguments of ${fullName}: ${error.message}`));
      }
      return send({ kind: 'call', name: fullName, values });
    };
  }

  const runtime = {
    on(name, callback, count = -1) {
      if (typeof callback !== 'function') throw new TypeError('callback must be a function');
      const listener = { callback, remaining: count };
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(listener);
      return () => listeners.get(name)?.delete(listener);
    },
    off(name) {
      listeners.delete(name);
    },
    emit(name, ...values) {
      const encoded = JSON.parse(JSON.stringify(values.map((v) => (v === undefined ? null : v))));
      deliver(name, encoded);
      send({ kind: 'emit', name, values: encoded }).catch((error) => console.error(error));
    },
    onFileDrop(callback, useTarget) {
      dropCallback = typeof callback === 'function' ? callback : null;
      useDropTarget = Boolean(useTarget);
      send({ kind: 'fileDrop', enabled: true }).catch((error) => console.error(error));
    },
    offFileDrop() {
      dropCallback = null;
      send({ kind: 'fileDrop', enabled: false }).catch((error) => console.error(error));
    },
    openURL(url) {
      send({ kind: 'openURL', url: String(url) }).catch((error) => console.error(error));
    },
  };

  Object.defineProperty(window, 'zovarez', {
    value: Object.freeze({ ...bound, runtime: Object.freeze(runtime) }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
