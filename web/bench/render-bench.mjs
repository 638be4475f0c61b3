// How long the main page takes to show one new message in a channel that already holds n
// messages: from the "mesh:msg" event to the page laid out with the new line (the core, the
// effects, the render, style and layout), in the bundle that Vite builds, in Debian's
// Chromium, headless. Run by hand, from the repository root:
//
//   node web/bench/render-bench.mjs [--web <web folder>] [--sizes 50,5000] [--rounds 8]
//                                   [--trials 12]
//
// `--web` builds another tree's web/ (for a figure before a change: export that tree, link
// this tree's node_modules into it). Each round opens a fresh page for each size, the sizes
// in turn and each round starting with the next one. The page warms up on one untimed round
// of the smallest size with 100 trials, then joins a fresh channel while another one is
// open, fills it with n messages from a peer, opens it, and times `trials` more messages,
// one frame apart. The first round only warms up. Prints the medians and the largest size's
// median over the smallest's.

import { parseArgs } from 'node:util';

import { launchChromium } from '../test/e2e/support.js';
import { buildPages, openMainPage, servePages, startNearby } from '../test/e2e/main-page-support.js';

const { values: options } = parseArgs({
  options: {
    web: { type: 'string' },
    sizes: { type: 'string', default: '50,5000' },
    rounds: { type: 'string', default: '8' },
    trials: { type: 'string', default: '12' },
  },
});
const sizes = options.sizes.split(',').map(Number);
const rounds = Number(options.rounds);
const trials = Number(options.trials);

// Runs in the page: one round; the times of its trials in milliseconds.
async function round({ n, trials, label }) {
  const macrotask = () =>
    new Promise((done) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done();
      channel.port2.postMessage(0);
    });
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const rows = () => document.querySelectorAll('.msg').length;
  const join = async (name) => {
    document.querySelector('[data-keep="join"]').value = name;
    document.querySelector('[data-action="join"]').click();
    await macrotask();
  };
  const chan = `n_${label}`;
  let seq = 0;
  const message = () => {
    seq += 1;
    return {
      id: `n_${label}_${seq}`,
      chan,
      nick: 'peer',
      body: `line ${seq} of the benchmark, about as long as a line of chat usually is`,
      ts: '2026-12-12T10:00:00Z',
      kind: '',
      reply_to: '',
    };
  };
  await join(label);
  await join(`${label}side`);
  for (let i = 0; i < n; i += 1) {
    window.fakeShell.fire('mesh:msg', message());
  }
  await macrotask();
  document.querySelector(`[data-channel="${chan}"]`).click();
  await macrotask();
  if (rows() !== n) {
    throw new Error(`the channel shows ${rows()} of ${n} lines`);
  }
  const times = [];
  for (let t = 0; t < trials; t += 1) {
    await frame();
    await macrotask();
    const start = performance.now();
    window.fakeShell.fire('mesh:msg', message());
    await macrotask();
    void document.querySelector('[data-scroll="stream"]').scrollHeight;
    times.push(performance.now() - start);
  }
  if (rows() !== n + trials) {
    throw new Error(`the channel shows ${rows()} of ${n + trials} lines`);
  }
  return times;
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const quantile = (list, q) => [...list].sort((a, b) => a - b)[Math.floor(q * (list.length - 1))];

const built = await buildPages(options.web);
// Isolated from other origins, the page's clock reads in microseconds rather than 0.1 ms.
const server = await servePages(built.dir, {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
});
const browser = await launchChromium();
const times = new Map(sizes.map((n) => [n, []]));
const smallest = Math.min(...sizes);
// Messages a fresh page shows before its timed round, the same for every size: enough that
// the page's code is as warm for a channel of 50 as after filling one of 5,000.
const warmUpTrials = 100;

// A page of its own for one size in one round, so that no earlier round's channels weigh on
// it; the stand-in bridge keeps none of the page's calls, which the benchmark never reads.
async function measure(n, r) {
  const page = await openMainPage(browser.context, server.origin);
  try {
    await page.evaluate(() => {
      window.fakeShell.calls = { push() {} };
    });
    await startNearby(page, 'bench');
    const label = `b${n.toString(16)}x${r.toString(16)}`;
    await page.evaluate(round, { n: smallest, trials: warmUpTrials, label: `${label}w` });
    return await page.evaluate(round, { n, trials, label });
  } finally {
    await page.close();
  }
}

try {
  for (let r = 0; r <= rounds; r += 1) {
    for (let k = 0; k < sizes.length; k += 1) {
      const n = sizes[(r + k) % sizes.length];
      const got = await measure(n, r);
      if (r > 0) {
        times.get(n).push(...got);
      }
    }
  }
  for (const [n, list] of times) {
    console.log(
      `n=${n}: median ${median(list).toFixed(3)} ms, p10 ${quantile(list, 0.1).toFixed(3)} ms, ` +
        `p90 ${quantile(list, 0.9).toFixed(3)} ms over ${list.length} messages`,
    );
  }
  const [small, large] = [Math.min(...sizes), Math.max(...sizes)];
  const ratio = median(times.get(large)) / median(times.get(small));
  console.log(`median at ${large} / median at ${small}: ${ratio.toFixed(2)}`);
} finally {
  await browser.close();
  await server.close();
  await built.remove();
}
