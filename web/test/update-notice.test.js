import assert from 'node:assert/strict';
import { test } from 'node:test';

import { mountUpdateNotice } from '../src/update/notice.js';

// Just enough of a document for the notice: elements with attributes, children, text and
// click listeners.
class FakeElement {
  constructor(tag, doc) {
    this.tagName = tag.toUpperCase();
    this.ownerDocument = doc;
    this.children = [];
    this.attributes = new Map();
    this.listeners = new Map();
    this.hidden = false;
    this.disabled = false;
    this.textContent = '';
    this.parent = null;
  }
  append(...nodes) {
    for (const node of nodes) {
      node.parent = this;
      this.children.push(node);
    }
  }
  remove() {
    if (this.parent) {
      this.parent.children = this.parent.children.filter((child) => child !== this);
      this.parent = null;
    }
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
    if (name === 'value') {
      this.value = Number(value);
    }
  }
  removeAttribute(name) {
    this.attributes.delete(name);
    if (name === 'value') {
      delete this.value;
    }
  }
  addEventListener(type, handler) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), handler]);
  }
  click() {
    for (const handler of this.listeners.get('click') ?? []) {
      handler({ type: 'click' });
    }
  }
  find(className) {
    for (const child of this.children) {
      if (child.className === className) {
        return child;
      }
      const inner = child.find(className);
      if (inner) {
        return inner;
      }
    }
    return null;
  }
}

function fakeDocument() {
  const doc = { createElement: (tag) => new FakeElement(tag, doc) };
  return doc;
}

// The shell's page side: events the test fires, and install_update calls it settles.
function fakeShell() {
  const handlers = new Map();
  const calls = [];
  return {
    calls,
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    invoke: (command, args) =>
      new Promise((resolve, reject) => {
        calls.push({ command, args, resolve, reject });
      }),
    fire(event, payload) {
      handlers.get(event)?.({ event, id: 1, payload });
    },
    listening: () => [...handlers.keys()].sort(),
  };
}

async function mounted() {
  const doc = fakeDocument();
  const container = doc.createElement('div');
  const shell = fakeShell();
  const unmount = await mountUpdateNotice(container, shell);
  const notice = container.find('update-notice');
  const part = (name) => notice.find(`update-notice-${name}`);
  return { container, shell, unmount, notice, part };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('a newer release shows a notice with an install button', async () => {
  const { shell, notice, part } = await mounted();
  assert.equal(notice.hidden, true);
  shell.fire('update://available', '0.3.0');
  assert.equal(notice.hidden, false);
  assert.equal(part('message').textContent, 'Pexil 0.3.0 is available.');
  assert.equal(part('install').hidden, false);
  assert.equal(part('progress').hidden, true);
});

test('the button invokes install_update and the bar follows the progress events', async () => {
  const { shell, part } = await mounted();
  shell.fire('update://available', '0.3.0');
  part('install').click();
  assert.deepEqual(
    shell.calls.map((call) => call.command),
    ['install_update'],
  );
  assert.equal(part('install').disabled, true);
  const bar = part('progress');
  assert.equal(bar.hidden, false);

  shell.fire('update://progress', [16384, 32868]);
  assert.equal(bar.value, 16384);
  assert.equal(bar.max, 32868);
  shell.fire('update://progress', [32868, 32868]);
  assert.equal(bar.value, 32868);
  shell.fire('update://progress', [1, 1]);
  assert.equal(bar.value, 1);
  assert.equal(bar.max, 1);

  // A second click while installing does nothing.
  part('install').click();
  assert.equal(shell.calls.length, 1);
});

test('a null total makes the bar indeterminate', async () => {
  const { shell, part } = await mounted();
  shell.fire('update://available', '0.3.0');
  part('install').click();
  shell.fire('update://progress', [1000, 2000]);
  assert.equal(part('progress').value, 1000);
  shell.fire('update://progress', [3000, null]);
  assert.equal('value' in part('progress'), false);
});

test('a rejected installation shows its text and allows another try', async () => {
  const { shell, part } = await mounted();
  shell.fire('update://available', '0.3.0');
  part('install').click();
  shell.calls[0].reject('The signature verification failed');
  await settle();
  assert.equal(part('error').hidden, false);
  assert.equal(
    part('error').textContent,
    'The update could not be installed: The signature verification failed',
  );
  assert.equal(part('progress').hidden, true);
  assert.equal(part('install').disabled, false);
  part('install').click();
  assert.equal(shell.calls.length, 2);
});

test('the menu check outcomes are shown', async () => {
  const { shell, notice, part } = await mounted();
  shell.fire('update://none', null);
  assert.equal(notice.hidden, false);
  assert.equal(part('message').textContent, 'Pexil is up to date.');
  assert.equal(part('install').hidden, true);

  shell.fire('update://error', 'Could not fetch a valid release JSON from the remote');
  assert.equal(part('message').textContent, 'Checking for updates failed.');
  assert.equal(part('error').textContent, 'Could not fetch a valid release JSON from the remote');
  assert.equal(part('error').hidden, false);
  assert.equal(part('install').hidden, true);
});

test('payloads stay text, never markup', async () => {
  const { shell, part } = await mounted();
  shell.fire('update://error', '<img src=x onerror=alert(1)>');
  assert.equal(part('error').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(part('error').children.length, 0);
});

test('a dismissed version stays quiet until a newer one comes', async () => {
  const { shell, notice, part } = await mounted();
  shell.fire('update://available', '0.3.0');
  part('dismiss').click();
  assert.equal(notice.hidden, true);
  shell.fire('update://available', '0.3.0');
  assert.equal(notice.hidden, true);
  shell.fire('update://available', '0.3.1');
  assert.equal(notice.hidden, false);
  assert.equal(part('message').textContent, 'Pexil 0.3.1 is available.');
});

test('unmounting stops listening and removes the notice', async () => {
  const { container, shell, unmount } = await mounted();
  assert.deepEqual(shell.listening(), [
    'update://available',
    'update://error',
    'update://none',
    'update://progress',
  ]);
  unmount();
  assert.deepEqual(shell.listening(), []);
  assert.equal(container.children.length, 0);
});
