import assert from 'node:assert/strict';
import { test } from 'node:test';

import { isLoopbackResultAddress, isSameSitePath } from '../src/lib/redirect.js';

test('isSameSitePath accepts only paths of this site', () => {
  const cases = [
    ['/', true],
    ['/channels/general?x=1#top', true],
    ['/a/b.c', true],
    ['', false],
    ['channels', false],
    ['//evil.example/', false],
    ['/\\evil.example/', false],
    ['/a/../admin', false],
    ['/..', false],
    ['/a\nb', false],
    ['/a\u0000', false],
    ['/a\u007f', false],
    ['/a\u0085', false],
    ['https://evil.example/', false],
    [null, false],
  ];
  for (const [path, accepted] of cases) {
    assert.equal(isSameSitePath(path), accepted, JSON.stringify(path));
  }
});

test('isLoopbackResultAddress accepts only http on 127.0.0.1 or ::1', () => {
  const cases = [
    ['http://127.0.0.1:41234/cb', true],
    ['http://127.0.0.1/cb', true],
    ['http://[::1]:8080/cb', true],
    ['http://127.0.0.1:41234', true],
    ['https://127.0.0.1:41234/cb', false],
    ['http://localhost:41234/cb', false],
    ['http://127.0.0.2:41234/cb', false],
    ['http://127.0.0.1.evil.example/cb', false],
    ['http://evil.example/cb?127.0.0.1', false],
    ['http://127.0.0.1:41234/a/../cb', false],
    ['http://127.0.0.1:41234/cb?x=..', false],
    ['/cb', false],
    ['127.0.0.1:41234/cb', false],
    ['javascript:alert(1)', false],
    ['', false],
    [undefined, false],
  ];
  for (const [address, accepted] of cases) {
    assert.equal(isLoopbackResultAddress(address), accepted, String(address));
  }
});
