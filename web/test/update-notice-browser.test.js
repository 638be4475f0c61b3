// The update notice in Debian's Chromium: real DOM, real <progress> element, real clicks.
// The page's shell functions are stand-ins that the test drives through the page.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';

import { launchChromium } from './e2e/support.js';

const NOTICE = new URL('../src/update/notice.js', import.meta.url);

const PAGE = `<!doctype html><meta charset=utf-8><title>notice</title>
<div id="notices"></div>
<script type="module">
  import { mountUpdateNotice } from '/update/notice.js';
  const handlers = new Map();
  window.calls = [];
  window.fire = (event, payload) => handlers.get(event)?.({ event, id: 1, payload });
  const shell = {
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    invoke: (command) =>
      new Promise((resolve, reject) => window.calls.push({ command, resolve, reject })),
  };
  window.rejectLast = (text) => window.calls.at(-1).reject(text);
  window.commands = () => window.calls.map((call) => call.command);
  mountUpdateNotice(document.getElementById('notices'), shell).then(() => {
    document.body.dataset.ready = 'yes';
  });
</script>`;

describe('update notice in a browser', { timeout: 60_000 }, () => {
  let server;
  let origin;
  let browser;
  let page;

  before(async () => {
    const notice = await readFile(NOTICE, 'utf8');
    server = createServer((request, response) => {
      if (request.url === '/update/notice.js') {
        response.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' });
        response.end(notice);
      } else {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(PAGE);
      }
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    origin = `http://127.0.0.1:${server.address().port}`;
    browser = await launchChromium();
    page = await browser.context.newPage();
  });

  after(async () => {
    await browser?.close();
    await new Promise((done) => server?.close(done));
  });

  test('available, install with progress, indeterminate bar, rejection text', async () => {
    await page.goto(`${origin}/`);
    await page.waitForSelector('body[data-ready="yes"]', { state: 'attached' });
    assert.equal(await page.isVisible('.update-notice'), false);

    await page.evaluate(() => window.fire('update://available', '0.3.0'));
    assert.equal(await page.textContent('.update-notice-message'), 'Pexil 0.3.0 is available.');
    await page.click('.update-notice-install');
    assert.deepEqual(await page.evaluate(() => window.commands()), ['install_update']);
    assert.equal(await page.isDisabled('.update-notice-install'), true);

    await page.evaluate(() => window.fire('update://progress', [16384, 32868]));
    assert.deepEqual(
      await page.$eval('progress', (bar) => [bar.value, bar.max, bar.matches(':indeterminate')]),
      [16384, 32868, false],
    );
    await page.evaluate(() => window.fire('update://progress', [40000, null]));
    assert.equal(await page.$eval('progress', (bar) => bar.matches(':indeterminate')), true);

    await page.evaluate(() => window.rejectLast('The signature verification failed'));
    await page.waitForSelector('.update-notice-error:not([hidden])');
    assert.equal(
      await page.textContent('.update-notice-error'),
      'The update could not be installed: The signature verification failed',
    );
    assert.equal(await page.isVisible('progress'), false);
    assert.equal(await page.isDisabled('.update-notice-install'), false);
  });

  test('menu check outcomes, and payloads stay text', async () => {
    await page.goto(`${origin}/`);
    await page.waitForSelector('body[data-ready="yes"]', { state: 'attached' });
    await page.evaluate(() => window.fire('update://none', null));
    assert.equal(await page.textContent('.update-notice-message'), 'Pexil is up to date.');
    assert.equal(await page.isVisible('.update-notice-install'), false);

    await page.evaluate(() => window.fire('update://error', '<img src=x onerror="window.hit=1">'));
    assert.equal(await page.textContent('.update-notice-error'), '<img src=x onerror="window.hit=1">');
    assert.equal(await page.$$eval('.update-notice img', (images) => images.length), 0);
    assert.equal(await page.evaluate(() => window.hit), undefined);
  });
});
