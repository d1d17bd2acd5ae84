// The development host's page runtime, served before the page's own script.
// It defines window.__host over a WebSocket to the host, with the same
// behaviour as the desktop shell's runtime, so the page cannot tell a browser
// tab from the desktop window.
(() => {
  'use strict';
  if (window.__host) return;

  const asError = (reason) =>
    reason instanceof Error ? reason : new Error(typeof reason === 'string' ? reason : String(reason));

  const listeners = new Map();

  const emit = (name, values) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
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

  // Calls wait here for their answers; messages wait in the outbox until the
  // socket is open, so the page may call before the connection exists.
  const pending = new Map();
  const outbox = [];
  let nextId = 1;
  let gone = null;

  const token = new URLSearchParams(location.search).get('token');
  const address =
    `${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}/bridge` +
    (token ? `?token=${encodeURIComponent(token)}` : '');
  const socket = new WebSocket(address);

  const sendText = (text) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(text);
    else if (socket.readyState === WebSocket.CONNECTING) outbox.push(text);
  };

  socket.addEventListener('open', () => {
    for (const text of outbox.splice(0)) socket.send(text);
  });

  socket.addEventListener('close', () => {
    gone = new Error('the development host has closed the connection');
    for (const { reject } of pending.values()) reject(gone);
    pending.clear();
    outbox.length = 0;
  });

  // The host asks for a drop at a point (the middle of the window unless it
  // names one): the same look at the drop-target marker that the desktop
  // shell has the page make, after the same drag-enter and drag-leave.
  const drop = (id, paths, at) => {
    emit('host:drag-enter', []);
    emit('host:drag-leave', []);
    const x = at ? at.x : Math.floor(window.innerWidth / 2);
    const y = at ? at.y : Math.floor(window.innerHeight / 2);
    const accepted = marker(document.elementFromPoint(x, y), '--drop-target') === 'drop';
    if (accepted) emit('host:drop', [x, y, paths]);
    sendText(JSON.stringify({ kind: 'dropped', id, accepted, x, y }));
  };

  socket.addEventListener('message', (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    if (message.kind === 'result') {
      const waiting = pending.get(message.id);
      if (!waiting) return;
      pending.delete(message.id);
      if (message.ok) waiting.resolve(message.value);
      else waiting.reject(asError(message.error));
    } else if (message.kind === 'event') {
      emit(message.name, Array.isArray(message.values) ? message.values : []);
    } else if (message.kind === 'drop') {
      const at = typeof message.x === 'number' && typeof message.y === 'number' ? { x: message.x, y: message.y } : null;
      drop(message.id, Array.isArray(message.paths) ? message.paths : [], at);
    }
  });

  const host = {
    call(method, args = []) {
      const id = nextId++;
      let text;
      try {
        // A value that cannot be sent fails here, at once, instead of leaving
        // the promise unsettled.
        text = JSON.stringify({ kind: 'call', id, method: String(method), args: Array.from(args) });
      } catch (err) {
        return Promise.reject(new Error(`${method}: arguments cannot be sent: ${err.message}`));
      }
      if (gone) return Promise.reject(gone);
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        sendText(text);
      });
    },
    on(name, fn) {
      if (typeof fn !== 'function') return () => {};
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      return () => {
        const handlers = listeners.get(name);
        const at = handlers ? handlers.indexOf(fn) : -1;
        if (at >= 0) handlers.splice(at, 1);
      };
    },
    off(...names) {
      for (const name of names) listeners.delete(name);
    },
    // A browser tab has no window of its own to put in full screen or maximise.
    isFullscreen() {
      return Promise.resolve(false);
    },
    toggleMaximise() {},
    openURL(url) {
      sendText(JSON.stringify({ kind: 'openURL', url: String(url) }));
    },
  };

  Object.defineProperty(window, '__host', { value: Object.freeze(host), enumerable: false });
})();
