import assert from 'node:assert/strict';
import { test } from 'node:test';

import { escapeHtml } from '../src/lib/escape.js';

test('escapeHtml replaces the five markup characters and nothing else', () => {
  const cases = [
    ['plain text', 'plain text'],
    ['&', '&amp;'],
    ['<script>alert("x")</script>', '&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;'],
    ["it's", 'it&#39;s'],
    ['&amp;', '&amp;amp;'],
    ['é — ✓', 'é — ✓'],
    ['', ''],
  ];
  for (const [value, escaped] of cases) {
    assert.equal(escapeHtml(value), escaped, value);
  }
});

test('escapeHtml turns any value into text', () => {
  assert.equal(escapeHtml(42), '42');
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(undefined), '');
  assert.equal(escapeHtml({ toString: () => '<b>' }), '&lt;b&gt;');
});
