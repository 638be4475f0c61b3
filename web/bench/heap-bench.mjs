// What the main page holds after a flood into one channel: `count` peer messages with bodies
// of `bytes` bytes, fired as "mesh:msg" events in batches into the open channel, in the bundle
// that Vite builds, in Debian's Chromium, headless. Prints how long the page took to draw
// the batches, its JavaScript heap and the heap of its document (the DOM) after a full
// collection, the rows and elements drawn, and how soon it answers a trivial script then.
// Run by hand, from the repository root:
//
//   node web/bench/heap-bench.mjs [--web <web folder>] [--count 100000] [--bytes 100]
//                                 [--batch 1000]
//
// `--web` builds another tree's web/ (for a figure before a change: export that tree, link
// this tree's node_modules into it).

import { parseArgs } from 'node:util';

import { launchChromium } from '../test/e2e/support.js';
import { buildPages, joinChannel, openMainPage, servePages, startNearby } from '../test/e2e/main-page-support.js';

const { values: options } = parseArgs({
  options: {
    web: { type: 'string' },
    count: { type: 'string', default: '100000' },
    bytes: { type: 'string', default: '100' },
    batch: { type: 'string', default: '1000' },
  },
});
const count = Number(options.count);
const bytes = Number(options.bytes);
const batch = Number(options.batch);

// Runs in the page: one batch of messages, then a macrotask, by which time every effect
// list of the batch has been carried out and drawn.
async function feed({ from, to, bytes }) {
  for (let i = from; i < to; i += 1) {
    const id = `n_${i.toString(16).padStart(12, '0')}`;
    window.fakeShell.fire('mesh:msg', {
      id,
      chan: 'n_flood',
      nick: 'peer',
      body: `${id} `.padEnd(bytes, 'x'),
      ts: '2026-12-12T10:00:00Z',
      kind: '',
      reply_to: '',
    });
  }
  await new Promise((done) => setTimeout(done, 0));
}

const MiB = 1024 * 1024;

const built = await buildPages(options.web);
const server = await servePages(built.dir);
const browser = await launchChromium();
try {
  const page = await openMainPage(browser.context, server.origin);
  await startNearby(page, 'bench');
  await joinChannel(page, 'flood');
  await page.locator('[data-keep="composer"]').waitFor();
  // The stand-in's record of every command would otherwise be the largest thing measured.
  await page.evaluate(() => {
    window.fakeShell.calls = { push() {} };
  });
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return cdp.send('Runtime.getHeapUsage');
  };
  const before = await heap();
  const started = performance.now();
  for (let from = 0; from < count; from += batch) {
    await page.evaluate(feed, { from, to: Math.min(count, from + batch), bytes });
  }
  const fed = performance.now() - started;
  const drawn = await page.evaluate(() => {
    const rows = document.querySelectorAll('.msg');
    return {
      rows: rows.length,
      elements: document.getElementsByTagName('*').length,
      last: rows[rows.length - 1]?.querySelector('.msg-body').textContent.slice(0, 15) ?? '',
    };
  });
  const after = await heap();
  // The alerts raised for the flood go on after the last row is drawn; give them a while.
  await new Promise((done) => setTimeout(done, 5000));
  const settled = await heap();
  const answerStart = performance.now();
  await page.evaluate(() => 1 + 1);
  const answer = performance.now() - answerStart;
  console.log(`${count} messages of ${bytes} bytes in batches of ${batch}: drawn in ${(fed / 1000).toFixed(1)} s`);
  console.log(`rows ${drawn.rows}, elements ${drawn.elements}, last row ${drawn.last}…`);
  for (const [name, field] of [
    ['JS heap', 'usedSize'],
    ['DOM heap', 'embedderHeapUsedSize'],
  ]) {
    const [a, b, c] = [before, after, settled].map((usage) => (usage[field] / MiB).toFixed(1));
    console.log(`${name}: ${a} MiB before, ${b} MiB after the flood, ${c} MiB 5 s later`);
  }
  console.log(`a trivial script answered in ${answer.toFixed(1)} ms`);
} finally {
  await browser.close();
  await server.close();
  await built.remove();
}
