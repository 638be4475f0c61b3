import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  DROP_TEXT_LIMIT,
  classifyDrop,
  fileDropHandler,
  initPage,
  openExternal,
  startWindowDrag,
} from '../src/services/page-services.js';

// A document with just what the services touch.
function fakeDocument() {
  const listeners = new Map();
  const clicked = [];
  const doc = {
    documentElement: { dataset: {} },
    body: { appendChild() {} },
    defaultView: { addEventListener() {} },
    addEventListener(type, handler) {
      listeners.set(type, [...(listeners.get(type) ?? []), handler]);
    },
    async dispatch(type, event) {
      for (const handler of listeners.get(type) ?? []) {
        await handler(event);
      }
    },
    createElement() {
      const element = { remove() {}, click() { clicked.push({ ...element }); } };
      return element;
    },
    clicked,
  };
  return doc;
}

function fakeShell({ inShell = true } = {}) {
  const handlers = new Map();
  return {
    opened: [],
    drags: 0,
    inShell: () => inShell,
    listen(event, handler) {
      handlers.set(event, handler);
    },
    fire(event, payload) {
      handlers.get(event)?.(payload);
    },
    async openUrl(url) {
      this.opened.push(url);
    },
    async isFullscreen() {
      return false;
    },
    startDragging() {
      this.drags += 1;
    },
  };
}

test('openExternal ignores empty, anchor and script addresses and trims the rest', async () => {
  const cases = [
    ['', []],
    ['   ', []],
    ['#top', []],
    ['javascript:alert(1)', []],
    ['  JavaScript:alert(1)', []],
    ['  https://example.org/a  ', ['https://example.org/a']],
    ['mailto:ann@example.org', ['mailto:ann@example.org']],
  ];
  for (const [address, expected] of cases) {
    const shell = fakeShell();
    await openExternal(address, shell, fakeDocument());
    assert.deepEqual(shell.opened, expected, JSON.stringify(address));
  }
});

test('openExternal in a browser clicks a temporary link that opens a new tab without opener', async () => {
  const doc = fakeDocument();
  await openExternal('https://example.org/', fakeShell({ inShell: false }), doc);
  assert.equal(doc.clicked.length, 1);
  assert.equal(doc.clicked[0].href, 'https://example.org/');
  assert.equal(doc.clicked[0].target, '_blank');
  assert.equal(doc.clicked[0].rel, 'noopener noreferrer');
});

test('initPage opens external links from the shell and calls onCloseTab only when given', () => {
  const doc = fakeDocument();
  const shell = fakeShell();
  let closed = 0;
  initPage(shell, { onCloseTab: () => (closed += 1) }, doc);
  assert.equal(doc.documentElement.dataset.shell, 'desktop');
  shell.fire('open-external-link', 'https://example.org/');
  shell.fire('open-external-link', '');
  shell.fire('open-external-link', 42);
  shell.fire('menu:close-tab', null);
  assert.deepEqual(shell.opened, ['https://example.org/']);
  assert.equal(closed, 1);

  const withoutOption = fakeShell();
  initPage(withoutOption, {}, fakeDocument());
  assert.doesNotThrow(() => withoutOption.fire('menu:close-tab', null));
});

test('initPage outside the shell only marks the root element', () => {
  const doc = fakeDocument();
  const shell = fakeShell({ inShell: false });
  initPage(shell, {}, doc);
  assert.equal(doc.documentElement.dataset.shell, 'browser');
  shell.fire('open-external-link', 'https://example.org/');
  assert.deepEqual(shell.opened, []);
});

test('dropped files are classified by name and size', () => {
  const small = 10;
  const cases = [
    [{ name: 'night.pexil-theme', size: small }, { kind: 'theme' }],
    [{ name: 'NIGHT.THEME', size: small }, { kind: 'theme' }],
    [{ name: 'night.theme', size: DROP_TEXT_LIMIT }, { kind: 'transfer' }],
    [{ name: 'auto reply!.lua', size: small }, { kind: 'script', name: 'auto-reply-' }],
    [{ name: 'Greet_2.LUA', size: small }, { kind: 'script', name: 'Greet_2' }],
    [{ name: 'été.lua', size: small }, { kind: 'script', name: '-t-' }],
    [{ name: 'photo.png', size: small }, { kind: 'transfer' }],
    [{ name: 'theme', size: small }, { kind: 'transfer' }],
  ];
  for (const [file, expected] of cases) {
    assert.deepEqual(classifyDrop(file), expected, file.name);
  }
});

function dropEvent(file) {
  let prevented = false;
  return {
    event: {
      preventDefault: () => (prevented = true),
      dataTransfer: { files: file ? [file] : [] },
    },
    prevented: () => prevented,
  };
}

test('drops submit themes and scripts, send other files, and report transfer failures', async () => {
  const doc = fakeDocument();
  const app = {
    accepting: true,
    submitted: [],
    sent: [],
    errors: [],
    canAcceptDrop() {
      return this.accepting;
    },
    submit(text) {
      this.submitted.push(text);
    },
    async sendFile(file) {
      this.sent.push(file.name);
      if (file.name === 'broken.bin') throw new Error('peer went away');
      if (file.name === 'silent.bin') throw {};
    },
    notifyError(text) {
      this.errors.push(text);
    },
  };
  fileDropHandler(app, doc);
  const text = (body) => async () => body;

  const over = dropEvent(null);
  await doc.dispatch('dragover', over.event);
  assert.ok(over.prevented());

  await doc.dispatch('drop', dropEvent({ name: 'a.theme', size: 3, text: text('bg=#000') }).event);
  await doc.dispatch('drop', dropEvent({ name: 'hi there.lua', size: 3, text: text('x') }).event);
  await doc.dispatch('drop', dropEvent({ name: 'broken.bin', size: 3 }).event);
  await doc.dispatch('drop', dropEvent({ name: 'silent.bin', size: 3 }).event);
  assert.deepEqual(app.submitted, ['/theme add\nbg=#000', '/script add hi-there\nx']);
  assert.deepEqual(app.errors, ['peer went away', 'transfer failed']);

  app.accepting = false;
  const ignored = dropEvent({ name: 'b.theme', size: 3, text: text('x') });
  await doc.dispatch('drop', ignored.event);
  assert.ok(ignored.prevented());
  assert.equal(app.submitted.length, 2);
});

test('a primary press outside interactive elements starts a window drag inside the shell', async () => {
  const target = (interactive) => ({ closest: () => (interactive ? {} : null) });
  const cases = [
    [{ button: 0, target: target(false) }, true, 1],
    [{ button: 0, target: target(true) }, true, 0],
    [{ button: 2, target: target(false) }, true, 0],
    [{ button: 0, target: target(false) }, false, 0],
  ];
  for (const [event, inShell, drags] of cases) {
    const doc = fakeDocument();
    const shell = fakeShell({ inShell });
    startWindowDrag(shell, doc);
    await doc.dispatch('mousedown', event);
    assert.equal(shell.drags, drags, JSON.stringify({ ...event, inShell }));
  }
});
