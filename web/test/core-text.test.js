import assert from 'node:assert/strict';
import { test } from 'node:test';

import { clip, utf8Length } from '../src/core/text.js';

test('a text is cut after its first characters with an ellipsis, never inside a surrogate pair', () => {
  const face = '\u{1F600}'; // two UTF-16 code units
  const cases = [
    ['', 3, ''],
    ['abc', 3, 'abc'],
    ['abcd', 3, 'abc…'],
    // Three characters in five code units: no cut is needed.
    [`a${face}${face}`, 3, `a${face}${face}`],
    [`ab${face}c`, 3, `ab${face}…`],
    [`${face}${face}${face}${face}`, 3, `${face}${face}${face}…`],
    // The third character is a pair: it is drawn whole or not at all.
    [`ab${face}`.repeat(2), 3, `ab${face}…`],
    [`a${face}`.repeat(3), 2, `a${face}…`],
    // A lone surrogate is one character of its own.
    ['\uD83Dabc', 2, '\uD83Da…'],
    ['a\uDE00bc', 2, 'a\uDE00…'],
    [null, 3, ''],
  ];
  for (const [text, max, drawn] of cases) {
    assert.equal(clip(text, max), drawn, JSON.stringify([text, max]));
  }
});

test('a text counts the UTF-8 bytes it is sent as, a lone surrogate as a replacement character', () => {
  const cases = [
    ['', 0],
    ['abc', 3],
    ['é', 2],
    ['€', 3],
    ['\u{1F600}', 4],
    ['\uD83D', 3],
    ['a\uDE00\u{1F600}', 8],
  ];
  for (const [text, bytes] of cases) {
    assert.equal(utf8Length(text), bytes, JSON.stringify(text));
    assert.equal(Buffer.byteLength(text, 'utf8'), bytes, JSON.stringify(text));
  }
});
