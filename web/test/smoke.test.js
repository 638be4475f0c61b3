import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readFile } from 'node:fs/promises';

test('every page loads exactly one module script from a file', async () => {
  for (const page of ['index', 'notify', 'link']) {
    const html = await readFile(new URL(`../src/${page}.html`, import.meta.url), 'utf8');
    const scripts = html.match(/<script\b[^>]*>/g) ?? [];
    assert.equal(scripts.length, 1, page);
    assert.match(scripts[0], /type="module" src="\.\/[a-z]+\.js"/);
  }
});
