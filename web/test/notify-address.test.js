// The notify page's address: the alert and the theme name read back from the fragment that
// the main page writes.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { notifyPageUrl } from '../src/alerts/notify-window.js';
import { readAddress } from '../src/notify/address.js';

test('the address written by the main page reads back as the same alert and theme', () => {
  const alert = { id: 'e1', channel: 'n_lobby', nick: 'zoë', text: 'a&b=c #x %41 +', is_dm: false, event: 'nearby' };
  for (const theme of ['creme', 'night sky', 'a&t=b']) {
    const hash = notifyPageUrl(alert, theme).slice('/notify.html'.length);
    assert.deepEqual(readAddress(hash), { alert, theme });
  }
});

test('a missing or unreadable alert is null and a missing theme is creme', () => {
  const cases = [
    ['', { alert: null, theme: 'creme' }],
    ['#t=dark', { alert: null, theme: 'dark' }],
    ['#a=%7Bnot%20json&t=', { alert: null, theme: 'creme' }],
    ['#a=%5B1%5D', { alert: null, theme: 'creme' }],
    ['#a=42', { alert: null, theme: 'creme' }],
  ];
  for (const [hash, expected] of cases) {
    assert.deepEqual(readAddress(hash), expected, hash);
  }
});
