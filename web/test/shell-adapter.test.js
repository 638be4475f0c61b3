import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';

import { initPage, openExternal, startWindowDrag } from '../src/services/page-services.js';
import { createShellAdapter } from '../src/services/shell-adapter.js';

// A stand-in for the bridge that the shell injects: it records every command, answers from
// a table, and keeps the registered event handlers so the test can deliver events.
function installBridge({ label = 'main', answers = {} } = {}) {
  const calls = [];
  const handlers = new Map();
  let nextId = 1;
  const bridge = {
    label,
    async invoke(command, args) {
      calls.push([command, args]);
      if (command === 'plugin:event|listen') {
        return nextId++;
      }
      return answers[command] ?? null;
    },
    register(event, id, handler) {
      handlers.set(`${event}#${id}`, { event, handler });
    },
    unregister(event, id) {
      handlers.delete(`${event}#${id}`);
    },
    dispatch(event, payload) {
      for (const [id, entry] of handlers) {
        if (entry.event === event) {
          entry.handler({ event, id, payload });
        }
      }
    },
  };
  globalThis.__PEXIL_BRIDGE__ = bridge;
  return { bridge, calls };
}

function fakeDocument() {
  const listeners = new Map();
  return {
    documentElement: { dataset: {} },
    body: { appendChild() {} },
    defaultView: { addEventListener() {} },
    addEventListener(type, handler) {
      listeners.set(type, [...(listeners.get(type) ?? []), handler]);
    },
    dispatch(type, event) {
      for (const handler of listeners.get(type) ?? []) {
        handler(event);
      }
    },
    createElement() {
      return { remove() {}, click() {} };
    },
  };
}

// Lets queued promise callbacks run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

afterEach(() => {
  delete globalThis.__PEXIL_BRIDGE__;
});

test('inShell follows the presence of the bridge at each call', () => {
  const shell = createShellAdapter();
  assert.equal(shell.inShell(), false);
  installBridge();
  assert.equal(shell.inShell(), true);
  delete globalThis.__PEXIL_BRIDGE__;
  assert.equal(shell.inShell(), false);
});

test('each member runs its shell command with the window of the page', async () => {
  const { calls } = installBridge({
    label: 'notify',
    answers: { 'plugin:window|is_fullscreen': true },
  });
  const shell = createShellAdapter();
  await shell.openUrl('https://example.org/');
  assert.equal(await shell.isFullscreen(), true);
  await shell.startDragging();
  assert.deepEqual(calls, [
    ['plugin:opener|open_url', { url: 'https://example.org/', with: null }],
    ['plugin:window|is_fullscreen', { label: 'notify' }],
    ['plugin:window|start_dragging', { label: 'notify' }],
  ]);
});

test('listen hands the callback the payload alone and resolves with a stop function', async () => {
  const { bridge, calls } = installBridge();
  const shell = createShellAdapter();
  const seen = [];
  const stop = await shell.listen('open-external-link', (payload) => seen.push(payload));
  assert.deepEqual(calls, [['plugin:event|listen', { event: 'open-external-link' }]]);
  bridge.dispatch('open-external-link', 'https://example.org/a');
  bridge.dispatch('menu:close-tab', null);
  assert.deepEqual(seen, ['https://example.org/a']);
  await stop();
  bridge.dispatch('open-external-link', 'https://example.org/b');
  assert.deepEqual(seen, ['https://example.org/a']);
  assert.deepEqual(calls.at(-1), ['plugin:event|unlisten', { event: 'open-external-link', eventId: 1 }]);
});

test('refusals: a refused listener or drag stays quiet, a refused opener reaches the caller', async () => {
  const { bridge } = installBridge();
  bridge.invoke = async (command) => {
    throw `${command} refused`;
  };
  const shell = createShellAdapter();
  const stop = await shell.listen('menu:close-tab', () => {});
  assert.equal(typeof stop, 'function');
  await shell.startDragging();
  await assert.rejects(shell.openUrl('ftp://x'), (error) => error === 'plugin:opener|open_url refused');
});

test('with initPage inside the shell: external links go to the opener, close-tab does nothing', async () => {
  const { bridge, calls } = installBridge();
  const doc = fakeDocument();
  initPage(createShellAdapter(), {}, doc);
  await settle();
  assert.equal(doc.documentElement.dataset.shell, 'desktop');
  const listened = calls.filter(([command]) => command === 'plugin:event|listen').map(([, a]) => a.event);
  assert.deepEqual(listened.sort(), ['menu:close-tab', 'open-external-link']);

  calls.length = 0;
  bridge.dispatch('open-external-link', 'https://example.org/page');
  bridge.dispatch('open-external-link', '');
  bridge.dispatch('menu:close-tab', null);
  await settle();
  assert.deepEqual(calls, [['plugin:opener|open_url', { url: 'https://example.org/page', with: null }]]);
});

test('outside the shell the page services run no command', async () => {
  const doc = fakeDocument();
  const shell = createShellAdapter();
  initPage(shell, {}, doc);
  assert.equal(doc.documentElement.dataset.shell, 'browser');
  startWindowDrag(shell, doc);
  doc.dispatch('mousedown', { button: 0, target: { closest: () => null } });
  // Without a bridge any command throws ("… needs the desktop shell"), so getting here
  // without an exception means none was run.
  await openExternal('https://example.org/', shell, doc);
});

test('a window drag from the page goes to the shell for the page window', async () => {
  const { calls } = installBridge();
  const doc = fakeDocument();
  startWindowDrag(createShellAdapter(), doc);
  doc.dispatch('mousedown', { button: 0, target: { closest: () => null } });
  doc.dispatch('mousedown', { button: 2, target: { closest: () => null } });
  doc.dispatch('mousedown', { button: 0, target: { closest: () => ({}) } });
  await settle();
  assert.deepEqual(calls, [['plugin:window|start_dragging', { label: 'main' }]]);
});
