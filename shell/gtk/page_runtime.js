// The desktop shell's page runtime, injected before any script of the page.
// It defines window.__host over WebKit's script messages: every message is JSON
// text, and the shell answers with JSON text (key order survives that way).
(() => {
  'use strict';
  const handler = window.webkit?.messageHandlers?.marrowfen;
  if (!handler || window.__host) return;

  const post = (message) => handler.postMessage(JSON.stringify(message));

  // The shell rejects with its error text; hand the page a real Error.
  const asError = (reason) =>
    reason instanceof Error ? reason : new Error(typeof reason === 'string' ? reason : String(reason));

  const listeners = new Map();
  // Paths handed to the application from outside may arrive before the page
  // has subscribed to them (a launch with files); they wait here until it has.
  const OPEN = 'host:open';
  const unopened = [];

  const emit = (name, values) => {
    const handlers = listeners.get(name);
    if (!handlers || handlers.length === 0) {
      if (name === OPEN) unopened.push(values);
      return;
    }
    for (const fn of [...handlers]) {
      try {
        fn(...values);
      } catch (err) {
        console.error(err);
      }
    }
  };

  // A custom property inherits, so a marker set on a container holds for
  // everything inside it unless a descendant overrides it.
  const marker = (element, property) => {
    let node = element;
    while (node && node.nodeType !== Node.ELEMENT_NODE) node = node.parentNode;
    if (!node) return '';
    return getComputedStyle(node).getPropertyValue(property).trim();
  };

  const host = {
    call(method, args = []) {
      let message;
      try {
        // A round trip through JSON first: a value that cannot be sent fails
        // here, at once, instead of leaving the promise unsettled.
        message = JSON.stringify({ kind: 'call', method: String(method), args: Array.from(args) });
      } catch (err) {
        return Promise.reject(new Error(`${method}: arguments cannot be sent: ${err.message}`));
      }
      return handler.postMessage(message).then(
        (text) => (typeof text === 'string' && text.length > 0 ? JSON.parse(text) : undefined),
        (reason) => Promise.reject(asError(reason)),
      );
    },
    on(name, fn) {
      if (typeof fn !== 'function') return () => {};
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      if (name === OPEN && unopened.length > 0) {
        const waiting = unopened.splice(0);
        queueMicrotask(() => {
          for (const values of waiting) emit(OPEN, values);
        });
      }
      return () => {
        const handlers = listeners.get(name);
        const at = handlers ? handlers.indexOf(fn) : -1;
        if (at >= 0) handlers.splice(at, 1);
      };
    },
    off(...names) {
      for (const name of names) listeners.delete(name);
    },
    isFullscreen() {
      return post({ kind: 'isFullscreen' }).then((text) => text === 'true', (reason) => Promise.reject(asError(reason)));
    },
    toggleMaximise() {
      post({ kind: 'toggleMaximise' }).catch(() => {});
    },
    openURL(url) {
      post({ kind: 'openURL', url: String(url) }).catch(() => {});
    },
  };

  Object.defineProperty(window, '__host', { value: Object.freeze(host), enumerable: false });

  // The shell's way in: events, and drops that still need a look at the page.
  Object.defineProperty(window, '__marrowfenDispatch', {
    value: (message) => {
      const [kind, ...rest] = message;
      if (kind === 'event') {
        const [name, values] = rest;
        emit(name, values);
      } else if (kind === 'drop') {
        const [x, y, paths] = rest;
        if (marker(document.elementFromPoint(x, y), '--drop-target') === 'drop') {
          emit('host:drop', [x, y, paths]);
        }
      }
    },
    enumerable: false,
  });

  // Regions marked "drag" move the window; "no-drag" inside them opts out.
  window.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 0 || event.detail > 1) return;
      if (marker(event.target, '--window-drag') !== 'drag') return;
      event.preventDefault();
      post({ kind: 'startWindowDrag' }).catch(() => {});
    },
    true,
  );
})();
