// The main page in Debian's Chromium: the bundle Vite builds, under the program's
// content-security policy, driven through its own controls and the shell's events.

import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';

import { ALERT_GAP_MS, BODY_MAX_CHARS, CHANNEL_MAX_MESSAGES, NICK_MAX_CHARS } from '../src/core/bounds.js';
import { BLOCK_SIZE } from '../src/main/append-rows.js';
import { launchChromium } from './e2e/support.js';
import {
  buildPages,
  joinChannel,
  openMainPage,
  servePages,
  startNearby,
} from './e2e/main-page-support.js';

const HOSTILE = `<img src=x onerror="window.__ran = true">&"'`;

const peerMessage = (id, fields = {}) => ({
  id,
  chan: 'n_lobby',
  nick: 'bob',
  body: `line ${id}`,
  ts: '2026-12-12T09:05:07Z',
  kind: '',
  reply_to: '',
  ...fields,
});

// Delivers mesh messages to the page; resolves once they are drawn.
async function deliver(page, messages) {
  await page.evaluate(async (list) => {
    for (const msg of list) {
      window.fakeShell.fire('mesh:msg', msg);
    }
    await new Promise((done) => setTimeout(done, 0));
  }, messages);
}

const texts = (page, selector) => page.locator(selector).allTextContents();

describe('main page in a browser', { timeout: 120_000 }, () => {
  let pages;
  let server;
  let browser;
  let page;

  before(async () => {
    pages = await buildPages();
    server = await servePages(pages.dir);
    browser = await launchChromium({ timezoneId: 'UTC' });
  });

  afterEach(async () => {
    // Nothing the page did broke the policy: its own code, the template library included.
    assert.deepEqual(await page.evaluate(() => window.fakeShell.violations), []);
    await page.close();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    await pages?.remove();
  });

  test('values from the user, peers and the shell show as text, never as elements', async () => {
    page = await openMainPage(browser.context, server.origin);
    await startNearby(page, HOSTILE);
    await page.evaluate((text) => {
      window.fakeShell.refuse.mesh_join = text;
    }, HOSTILE);
    await joinChannel(page, `lobby${HOSTILE}`);
    const chan = `n_lobby${HOSTILE}`;
    await page.evaluate(
      ({ text, chan }) => window.fakeShell.fire('mesh:peers', [{ id: `p${text}`, nick: text, chans: [chan] }]),
      { text: HOSTILE, chan },
    );
    await deliver(page, [
      peerMessage('n_1', { chan, nick: HOSTILE, body: HOSTILE }),
      peerMessage('n_2', { chan, nick: 'ann', body: 'answer', reply_to: 'n_1' }),
    ]);
    await page.locator('.reply-marker').waitFor();

    const cases = [
      ['.peer-nick', [HOSTILE]],
      ['.peer-chans', [`#lobby${HOSTILE}`]],
      ['.channels li button', [`#lobby${HOSTILE}`]],
      ['.stream-pane h2', [`#lobby${HOSTILE}`]],
      ['.msg-nick', [HOSTILE, 'ann']],
      ['.msg-body', [HOSTILE, 'answer']],
      ['.reply-marker', [`↪ ${HOSTILE}: ${HOSTILE}`]],
      ['.notice', [HOSTILE]],
    ];
    for (const [selector, shown] of cases) {
      assert.deepEqual(await texts(page, selector), shown, selector);
    }
    assert.equal(await page.locator('#nick-input').inputValue(), HOSTILE);
    const composer = page.locator('[data-keep="composer"]');
    assert.equal(await composer.getAttribute('placeholder'), `message #lobby${HOSTILE}`);
    assert.equal(await page.locator('.peer').getAttribute('data-peer'), `p${HOSTILE}`);
    assert.deepEqual(
      await page.evaluate(() => ({
        images: document.querySelectorAll('img').length,
        ran: window.__ran === true,
      })),
      { images: 0, ran: false },
    );
  });

  test('the controls follow the state of nearby mode', async () => {
    page = await openMainPage(browser.context, server.origin);
    const state = () =>
      page.evaluate(() => ({
        start: document.querySelector('[data-action="start"]').disabled,
        stop: document.querySelector('[data-action="stop"]').disabled,
        nick: document.querySelector('#nick-input').disabled,
        state: document.querySelector('.state').textContent,
        stream: document.querySelector('.stream').textContent.trim(),
        current: [...document.querySelectorAll('[aria-current="true"]')].map((b) => b.textContent),
        peers: document.querySelector('.peers ul').textContent,
      }));
    assert.deepEqual(await state(), {
      start: false,
      stop: true,
      nick: false,
      state: 'nearby off',
      stream: 'join a channel to chat nearby',
      current: [],
      peers: 'nobody nearby yet',
    });
    await startNearby(page, 'ann');
    await joinChannel(page, 'lobby');
    await joinChannel(page, '#games');
    await page.locator('[data-keep="composer"]').waitFor();
    assert.deepEqual(await state(), {
      start: true,
      stop: false,
      nick: true,
      state: 'nearby on',
      stream: '',
      current: ['#games'],
      peers: 'nobody nearby yet',
    });
    await page.locator('[data-action="stop"]').click();
    await page.locator('.state[data-state="off"]').waitFor();
    assert.equal(await page.locator('#nick-input').inputValue(), 'ann', 'the stopped nickname stays');
  });

  test('a row shows nickname, time, body and reply marker, redrawn when its line comes', async () => {
    page = await openMainPage(browser.context, server.origin);
    await startNearby(page, 'ann');
    await joinChannel(page, 'lobby');
    await deliver(page, [peerMessage('n_2', { reply_to: 'n_1' }), peerMessage('n_3', { ts: 'yesterday' })]);
    assert.deepEqual(await texts(page, '.reply-marker'), ['↪ an earlier message']);
    await deliver(page, [peerMessage('n_1', { nick: 'cy', body: 'x'.repeat(100) })]);
    assert.deepEqual(await texts(page, '.reply-marker'), [`↪ cy: ${'x'.repeat(80)}`]);
    await page.locator('[data-keep="composer"]').fill('mine');
    await page.locator('[data-action="say"]').click();
    await page.locator('.msg.own').waitFor();
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('.msg')].map((row) => ({
        id: row.dataset.id,
        own: row.classList.contains('own'),
        nick: row.querySelector('.msg-nick').textContent,
        time: row.querySelector('time').textContent,
        datetime: row.querySelector('time').getAttribute('datetime'),
      })),
    );
    assert.deepEqual(rows.slice(0, 3), [
      { id: 'n_2', own: false, nick: 'bob', time: '09:05', datetime: '2026-12-12T09:05:07Z' },
      { id: 'n_3', own: false, nick: 'bob', time: 'yesterday', datetime: 'yesterday' },
      { id: 'n_1', own: false, nick: 'cy', time: '09:05', datetime: '2026-12-12T09:05:07Z' },
    ]);
    assert.deepEqual([rows[3].own, rows[3].nick], [true, 'ann']);
    const composer = page.locator('[data-keep="composer"]');
    assert.equal(await composer.inputValue(), '', 'a sent line leaves the composer');

    // Choosing a reply shows it above the composer; cancelling takes it away.
    await page.locator('.msg[data-id="n_1"] .msg-reply').click({ force: true });
    assert.deepEqual(await texts(page, '.replying'), ['replying to cy cancel']);
    await page.locator('.replying button').click();
    assert.equal(await page.locator('.replying').count(), 0);

    // A reply whose line arrives a few hundred lines later is drawn again too.
    await deliver(page, [
      peerMessage('n_4', { reply_to: 'n_late' }),
      ...Array.from({ length: 250 }, (_, i) => peerMessage(`n_f${i}`)),
    ]);
    const marker = page.locator('.msg[data-id="n_4"] .reply-marker');
    assert.equal(await marker.textContent(), '↪ an earlier message');
    await deliver(page, [peerMessage('n_late', { nick: 'dee', body: 'late' })]);
    assert.equal(await marker.textContent(), '↪ dee: late');
  });

  test('a new line adds one row and leaves the other rows and the composer alone', async () => {
    page = await openMainPage(browser.context, server.origin);
    await startNearby(page, 'ann');
    // Lines already shown before the new one: few, a round hundred, many.
    for (const count of [30, 100, 250]) {
      const chan = `n_c${count}`;
      await joinChannel(page, chan);
      await deliver(page, Array.from({ length: count }, (_, i) => peerMessage(`${chan}_${i}`, { chan })));
      await page.locator('[data-keep="composer"]').fill('half a thought');
      await page.evaluate(() => {
        const field = document.querySelector('[data-keep="composer"]');
        field.setSelectionRange(2, 6);
        window.firstRow = document.querySelector('.msg');
        window.changes = [];
        window.watch?.disconnect();
        window.watch = new MutationObserver((records) => window.changes.push(...records));
        window.watch.observe(document.getElementById('app'), {
          subtree: true,
          childList: true,
          attributes: true,
          characterData: true,
        });
      });
      await deliver(page, [peerMessage(`${chan}_new`, { chan })]);
      assert.deepEqual(
        await page.evaluate(() => {
          const field = document.querySelector('[data-keep="composer"]');
          const added = window.changes
            .flatMap((r) => [...r.addedNodes])
            .filter((n) => n.nodeType === Node.ELEMENT_NODE)
            .flatMap((n) => (n.matches('.msg') ? [n] : [...n.querySelectorAll('.msg')]));
          return {
            added: added.map((n) => n.dataset.id),
            removed: window.changes.reduce((sum, r) => sum + r.removedNodes.length, 0),
            otherChanges: window.changes.filter((r) => r.type !== 'childList').length,
            sameFirstRow: window.firstRow === document.querySelector('.msg'),
            rows: document.querySelectorAll('.msg').length,
            composer: [field.value, document.activeElement === field, field.selectionStart, field.selectionEnd],
          };
        }),
        {
          added: [`${chan}_new`],
          removed: 0,
          otherChanges: 0,
          sameFirstRow: true,
          rows: count + 1,
          composer: ['half a thought', true, 2, 6],
        },
        `${count} lines before`,
      );
    }
  });

  test('each channel shows its own lines, and a channel opened again shows them all', async () => {
    page = await openMainPage(browser.context, server.origin);
    await startNearby(page, 'ann');
    await joinChannel(page, 'lobby');
    await joinChannel(page, 'games');
    await deliver(page, [
      peerMessage('n_l1'),
      peerMessage('n_g1', { chan: 'n_games' }),
      peerMessage('n_l2'),
    ]);
    const ids = () => page.evaluate(() => [...document.querySelectorAll('.msg')].map((row) => row.dataset.id));
    assert.deepEqual(await ids(), ['n_g1']);
    await page.locator('[data-channel="n_lobby"]').click();
    assert.deepEqual(await ids(), ['n_l1', 'n_l2']);
    await page.locator('[data-channel="n_games"]').click();
    await deliver(page, [peerMessage('n_g2', { chan: 'n_games' })]);
    assert.deepEqual(await ids(), ['n_g1', 'n_g2']);
  });

  test('the stream follows new lines only while within 60 px of its bottom', async () => {
    page = await openMainPage(browser.context, server.origin);
    await startNearby(page, 'ann');
    await joinChannel(page, 'lobby');
    await deliver(page, Array.from({ length: 80 }, (_, i) => peerMessage(`n_p${i}`)));
    const cases = [
      { scroll: 'bottom', gap: 0, follows: true },
      { scroll: 'bottom', gap: 50, follows: true },
      { scroll: 'bottom', gap: 90, follows: false },
      { scroll: 'top', gap: 0, follows: false },
    ];
    let next = 0;
    for (const { scroll, gap, follows } of cases) {
      const before = await page.evaluate(
        ({ scroll, gap }) => {
          const s = document.querySelector('[data-scroll="stream"]');
          s.scrollTop = scroll === 'top' ? gap : s.scrollHeight - s.clientHeight - gap;
          return s.scrollTop;
        },
        { scroll, gap },
      );
      next += 1;
      await deliver(page, [peerMessage(`n_q${next}`)]);
      const after = await page.evaluate(() => {
        const s = document.querySelector('[data-scroll="stream"]');
        return { top: s.scrollTop, distance: s.scrollHeight - s.scrollTop - s.clientHeight };
      });
      const label = `${gap} px from the ${scroll}`;
      if (follows) {
        assert.ok(after.distance <= 1, `${label}: ${JSON.stringify(after)}`);
      } else {
        assert.equal(after.top, before, label);
        assert.ok(after.distance > 60, `${label}: ${JSON.stringify(after)}`);
      }
    }
  });

  test('a flood into the open channel leaves its newest lines drawn, the composer and the pin as they were', async () => {
    page = await openMainPage(browser.context, server.origin);
    await startNearby(page, 'ann');
    await joinChannel(page, 'lobby');
    await deliver(page, [peerMessage('n_first')]);
    const composer = page.locator('[data-keep="composer"]');
    await composer.fill('half a thought');
    await page.evaluate(() => document.querySelector('[data-keep="composer"]').setSelectionRange(2, 6));
    const flood = CHANNEL_MAX_MESSAGES + BLOCK_SIZE + 50;
    const started = Date.now();
    for (let from = 0; from < flood; from += 1000) {
      const count = Math.min(1000, flood - from);
      // The flood's first line answers one that comes only after that line has left.
      const fields = (i) => (i === 0 ? { reply_to: 'n_late' } : {});
      await deliver(page, Array.from({ length: count }, (_, i) => peerMessage(`n_f${from + i}`, fields(from + i))));
    }
    await deliver(page, [
      peerMessage('n_late'),
      peerMessage('n_long', { nick: 'n'.repeat(100_000), body: `${'b'.repeat(BODY_MAX_CHARS - 1)}\u{1F600}tail` }),
      peerMessage('n_answer', { reply_to: 'n_first' }),
    ]);
    const elapsed = Date.now() - started;
    const drawn = () =>
      page.evaluate(() => {
        const rows = document.querySelectorAll('.msg');
        const stream = document.querySelector('[data-scroll="stream"]');
        const field = document.querySelector('[data-keep="composer"]');
        const long = document.querySelector('.msg[data-id="n_long"]');
        return {
          rows: rows.length,
          first: rows[0].dataset.id,
          last: rows[rows.length - 1].dataset.id,
          emptyBlocks: [...document.querySelectorAll('.msg-block')].filter((b) => !b.querySelector('.msg')).length,
          pinned: stream.scrollHeight - stream.scrollTop - stream.clientHeight <= 1,
          composer: [field.value, document.activeElement === field, field.selectionStart, field.selectionEnd],
          marker: rows[rows.length - 1].querySelector('.reply-marker').textContent,
          nick: long.querySelector('.msg-nick').textContent,
          body: long.querySelector('.msg-body').textContent,
          alerts: window.fakeShell.calls.filter(({ command }) => command === 'plugin:window|show').length,
        };
      });
    const { alerts, ...shown } = await drawn();
    // The flood's first lines left, with the line the last one answers.
    const left = flood + 4 - CHANNEL_MAX_MESSAGES;
    assert.deepEqual(shown, {
      rows: CHANNEL_MAX_MESSAGES,
      first: `n_f${left - 1}`,
      last: 'n_answer',
      emptyBlocks: 0,
      pinned: true,
      composer: ['half a thought', true, 2, 6],
      marker: '↪ an earlier message',
      nick: `${'n'.repeat(NICK_MAX_CHARS)}…`,
      body: `${'b'.repeat(BODY_MAX_CHARS - 1)}\u{1F600}…`,
    });
    // One alert goes out at a time, ALERT_GAP_MS apart, however many messages came.
    assert.ok(alerts <= elapsed / ALERT_GAP_MS + 2, `${alerts} alerts in ${elapsed} ms`);

    // Scrolled up, the lines being read stay where they are while older lines leave the top.
    // The stream does not anchor its scrolling here, as in WebKit.
    const read = `n_f${left + CHANNEL_MAX_MESSAGES / 2}`;
    const place = () =>
      page.evaluate((id) => {
        const stream = document.querySelector('[data-scroll="stream"]');
        const row = document.querySelector(`.msg[data-id="${id}"]`);
        return row.getBoundingClientRect().top - stream.getBoundingClientRect().top;
      }, read);
    await page.evaluate((id) => {
      const stream = document.querySelector('[data-scroll="stream"]');
      stream.style.overflowAnchor = 'none';
      document.querySelector(`.msg[data-id="${id}"]`).scrollIntoView();
    }, read);
    const placeBefore = await place();
    await deliver(page, Array.from({ length: 3 * BLOCK_SIZE }, (_, i) => peerMessage(`n_m${i}`)));
    assert.ok(Math.abs((await place()) - placeBefore) <= 1, `${await place()} vs ${placeBefore}`);

    // Opened again, the channel shows the lines its log kept.
    await joinChannel(page, 'games');
    await page.locator('[data-channel="n_lobby"]').click();
    const again = await page.evaluate(() =>
      [...document.querySelectorAll('.msg')].map((row) => row.dataset.id),
    );
    assert.deepEqual(
      [again.length, again[0], again.at(-1)],
      [CHANNEL_MAX_MESSAGES, `n_f${left + 3 * BLOCK_SIZE - 1}`, `n_m${3 * BLOCK_SIZE - 1}`],
    );
  });

  test('a thousand peers with long nicknames are drawn with their nicknames cut', async () => {
    page = await openMainPage(browser.context, server.origin);
    await startNearby(page, 'ann');
    await page.evaluate((length) => {
      const peers = Array.from({ length: 1024 }, (_, i) => ({
        id: i.toString(16).padStart(12, '0'),
        nick: `${i}`.padEnd(length, 'x'),
        chans: ['n_lobby'],
      }));
      window.fakeShell.fire('mesh:peers', peers);
    }, 16 * 1024);
    await page.locator('.peer').nth(1023).waitFor();
    const nicks = await texts(page, '.peer-nick');
    assert.equal(nicks.length, 1024);
    assert.deepEqual(
      nicks.filter((nick, i) => nick !== `${`${i}`.padEnd(NICK_MAX_CHARS, 'x')}…`),
      [],
    );
  });
});
