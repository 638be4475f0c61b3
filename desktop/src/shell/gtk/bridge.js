// The page bridge. The shell injects it into every top-level document of its own scheme
// before any page script runs; the page-side interface modules (web/src/shell/) reach the
// shell only through it. `invoke` posts a command with its JSON arguments to the ipc scheme,
// and the shell delivers events by evaluating a call of `dispatch` in the page.
//
// The shell replaces the identifier below with a JSON object before injecting the script:
// {"label": <the label of this web view's window>}.
(() => {
  'use strict';
  const init = __PEXIL_BRIDGE_INIT__;
  if (window.__PEXIL_BRIDGE__) {
    return;
  }

  // event name -> Map(handler id -> handler)
  const listeners = new Map();

  function errorText(error) {
    if (typeof error === 'string') {
      return error;
    }
    return error && error.message ? error.message : String(error);
  }

  // Resolves with the command's JSON result; rejects with the shell's error text, a string.
  async function invoke(command, args) {
    let response;
    try {
      response = await fetch('ipc://localhost/' + encodeURIComponent(command), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args === undefined ? {} : args),
      });
    } catch (error) {
      throw `command ${command} could not reach the shell: ${errorText(error)}`;
    }
    const text = await response.text();
    if (!response.ok) {
      throw text;
    }
    return text === '' ? null : JSON.parse(text);
  }

  function register(event, id, handler) {
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Map();
      listeners.set(event, handlers);
    }
    handlers.set(id, handler);
  }

  function unregister(event, id) {
    const handlers = listeners.get(event);
    if (handlers) {
      handlers.delete(id);
      if (handlers.size === 0) {
        listeners.delete(event);
      }
    }
  }

  // Called by the shell. A handler that throws does not keep the others from the event.
  function dispatch(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) {
      return;
    }
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // Called by the shell when a batch of events waits: takes it and dispatches its events in
  // their order. The shell hands the next one once this has settled.
  async function pull() {
    for (const [event, payload] of await invoke('__pexil_events__')) {
      dispatch(event, payload);
    }
  }

  Object.defineProperty(window, '__PEXIL_BRIDGE__', {
    value: Object.freeze({ label: init.label, invoke, register, unregister, dispatch, pull }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
