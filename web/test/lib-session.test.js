import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';

import {
  clearSignedInCookie,
  eraseSession,
  readSession,
  setSignedInCookie,
  writeSession,
} from '../src/lib/session.js';

// Node has no web storage or document: a small stand-in of each, installed per test.
class MemoryStorage {
  #items = new Map();
  getItem(key) {
    return this.#items.has(key) ? this.#items.get(key) : null;
  }
  setItem(key, value) {
    this.#items.set(key, String(value));
  }
  removeItem(key) {
    this.#items.delete(key);
  }
}

beforeEach(() => {
  globalThis.localStorage = new MemoryStorage();
  globalThis.document = { cookie: '' };
  globalThis.location = { protocol: 'http:' };
});

afterEach(() => {
  delete globalThis.localStorage;
  delete globalThis.document;
  delete globalThis.location;
});

test('readSession gives empty strings for whatever is missing or unreadable', () => {
  const cases = [
    [null, { token: '', server: '' }],
    ['{"token":"t1","server":"https://chat.example"}', { token: 't1', server: 'https://chat.example' }],
    ['{"token":"t1"}', { token: 't1', server: '' }],
    ['{"token":5,"server":["x"]}', { token: '', server: '' }],
    ['not json', { token: '', server: '' }],
    ['null', { token: '', server: '' }],
    ['"text"', { token: '', server: '' }],
  ];
  for (const [stored, session] of cases) {
    if (stored === null) {
      localStorage.removeItem('pexil.session');
    } else {
      localStorage.setItem('pexil.session', stored);
    }
    assert.deepEqual(readSession(), session, String(stored));
  }
});

test('readSession survives storage that throws', () => {
  Object.defineProperty(globalThis, 'localStorage', {
    configurable: true,
    get() {
      throw new Error('storage is disabled');
    },
  });
  assert.deepEqual(readSession(), { token: '', server: '' });
  eraseSession();
});

test('writeSession and eraseSession store and forget "pexil.session"', () => {
  writeSession({ token: 'abc', server: 'https://chat.example' });
  assert.equal(localStorage.getItem('pexil.session'), '{"token":"abc","server":"https://chat.example"}');
  assert.deepEqual(readSession(), { token: 'abc', server: 'https://chat.example' });
  eraseSession();
  assert.equal(localStorage.getItem('pexil.session'), null);
});

test('the signed-in cookie is pexil_in, set and cleared for the whole site', () => {
  setSignedInCookie();
  assert.equal(document.cookie, 'pexil_in=1; Path=/; SameSite=Lax');
  clearSignedInCookie();
  assert.equal(document.cookie, 'pexil_in=; Max-Age=0; Path=/; SameSite=Lax');
  location.protocol = 'https:';
  setSignedInCookie();
  assert.equal(document.cookie, 'pexil_in=1; Path=/; SameSite=Lax; Secure');
});
