// The device-link page in Debian's Chromium against local stand-ins of the chat server and
// of the desktop client's loopback listener.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import {
  launchChromium,
  markupPolicy,
  signIn,
  startChatStandIn,
  startLoopbackStandIn,
} from './support.js';

const REFUSAL = 'this link asks to send the result somewhere off this machine — refusing';

describe('device-link page', { timeout: 180_000 }, () => {
  let chat;
  let loopback;
  let browser;
  let page;

  before(async () => {
    chat = await startChatStandIn();
    loopback = await startLoopbackStandIn();
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await loopback?.close();
    await chat?.close();
  });

  beforeEach(async () => {
    chat.authorizeMode = 'ok';
    chat.authorizeCalls.length = 0;
    loopback.targets.length = 0;
    await browser.context.clearCookies();
    // A persistent context ends when its last tab closes, so the new tab comes first.
    const earlier = browser.context.pages();
    page = await browser.context.newPage();
    for (const open of earlier) {
      await open.close();
    }
    // A fresh origin state: no stored sign-in unless the test signs in.
    await page.goto(`${chat.origin}/`);
    await page.evaluate(() => localStorage.clear());
  });

  function linkAddress(overrides = {}) {
    const keys = {
      device_name: 'studio <b>7</b>',
      platform: 'desktop',
      redirect_uri: loopback.redirectUri,
      state: 'st a+te/é',
      code_challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
      code_challenge_method: 'S256',
      ...overrides,
    };
    const query = Object.entries(keys)
      .filter(([, value]) => value !== undefined)
      .map(([key, value]) => `${key}=${encodeURIComponent(value)}`)
      .join('&');
    return `${chat.origin}/link.html?${query}`;
  }

  test('the page runs under the policy in its markup', async () => {
    await signIn(page, chat.origin);
    await page.goto(linkAddress());
    await page.getByRole('button', { name: 'approve' }).waitFor();
    const element = page.locator('meta[http-equiv="Content-Security-Policy"]');
    assert.equal(await element.count(), 1);
    assert.equal(await element.getAttribute('content'), await markupPolicy());
    // In force: a script written into the page is refused and reported.
    const outcome = await page.evaluate(
      () =>
        new Promise((done) => {
          document.addEventListener('securitypolicyviolation', (event) =>
            done({ ran: Boolean(window.injectedRan), directive: event.effectiveDirective }),
          );
          const script = document.createElement('script');
          script.textContent = 'window.injectedRan = true;';
          document.head.append(script);
        }),
    );
    assert.deepEqual(outcome, { ran: false, directive: 'script-src-elem' });
  });

  test('an incomplete request goes no further', async () => {
    for (const overrides of [
      { code_challenge: undefined },
      { redirect_uri: '' },
      { code_challenge_method: 'plain' },
    ]) {
      await signIn(page, chat.origin);
      await page.goto(linkAddress(overrides));
      await assert.doesNotReject(page.getByText('this link request is incomplete').waitFor());
      assert.equal(await page.getByRole('button').count(), 0, JSON.stringify(overrides));
    }
  });

  test('a browser without a stored sign-in is sent to the start page', async () => {
    await page.goto(linkAddress());
    await page.getByText('sign in first').waitFor();
    assert.equal(await page.getByRole('button', { name: 'approve' }).count(), 0);
    await page.getByRole('button', { name: 'sign in' }).click();
    await page.waitForURL(`${chat.origin}/`);
    await page.locator('#start').waitFor();
  });

  test('approve posts to the stored server and returns the code and state to the loopback', async () => {
    await signIn(page, chat.origin, `${chat.origin}/`);
    await page.goto(linkAddress());
    // Values are shown as text, never as markup.
    assert.equal(await page.locator('.device-label').innerText(), 'desktop app');
    assert.equal(await page.locator('.device-name').innerText(), 'studio <b>7</b>');
    assert.equal(await page.locator('.device-name b').count(), 0);
    assert.equal(await page.locator('.server-host').innerText(), new URL(chat.origin).host);

    const returned = loopback.nextRequest();
    await page.getByRole('button', { name: 'approve' }).click();
    await returned;
    await page.getByRole('heading', { name: 'Linked' }).waitFor();

    assert.equal(chat.authorizeCalls.length, 1);
    const call = chat.authorizeCalls[0];
    assert.equal(call.headers['content-type'], 'application/json');
    assert.match(call.headers.authorization, /^Bearer browser-/);
    assert.equal(
      call.body,
      JSON.stringify({
        device_name: 'studio <b>7</b>',
        platform: 'desktop',
        redirect_uri: loopback.redirectUri,
        code_challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
        code_challenge_method: 'S256',
      }),
    );
    assert.equal(loopback.targets.length, 1);
    assert.match(loopback.targets[0], /^\/cb\?code=code-[A-Za-z0-9_-]+&state=st\+a%2Bte%2F%C3%A9$/);
  });

  test('an unknown platform and an empty device name show the label "device"', async () => {
    await signIn(page, chat.origin);
    await page.goto(linkAddress({ platform: 'phone', device_name: '' }));
    assert.equal(await page.locator('.device-label').innerText(), 'device');
    assert.equal(await page.locator('.device-name').innerText(), 'device');
  });

  test('a refused approval shows why and the user may try again', async () => {
    await signIn(page, chat.origin);
    await page.goto(linkAddress());
    const approve = page.locator('#approve');
    const cases = [
      ['error', 'device linking is switched off'],
      ['bare', 'could not approve'],
      ['html', /JSON/],
    ];
    for (const [mode, shown] of cases) {
      chat.authorizeMode = mode;
      const calls = chat.authorizeCalls.length;
      await approve.click();
      await page.getByRole('alert').filter({ hasText: shown }).waitFor();
      assert.equal(chat.authorizeCalls.length, calls + 1, mode);
      if (typeof shown === 'string') {
        assert.equal(await page.getByRole('alert').innerText(), shown, mode);
      }
      assert.equal(await approve.innerText(), 'approve');
      assert.equal(await approve.isEnabled(), true);
    }
    assert.equal(loopback.targets.length, 0);

    chat.authorizeMode = 'ok';
    const returned = loopback.nextRequest();
    await approve.click();
    await returned;
    assert.match(loopback.targets[0], /^\/cb\?code=code-/);
  });

  test('while the approval runs the button reads "linking…" and is disabled', async () => {
    await signIn(page, chat.origin);
    await page.goto(linkAddress());
    const held = chat.holdNextAuthorize();
    await page.locator('#approve').click();
    await held.reached;
    await page.getByRole('button', { name: 'linking…' }).waitFor();
    assert.equal(await page.locator('#approve').isDisabled(), true);
    assert.equal(await page.locator('#deny').isDisabled(), true);
    const returned = loopback.nextRequest();
    held.release();
    await returned;
  });

  test('"not me" calls nothing and returns the error "denied"', async () => {
    await signIn(page, chat.origin);
    await page.goto(linkAddress({ state: 'abc' }));
    const returned = loopback.nextRequest();
    await page.getByRole('button', { name: 'not me' }).click();
    await returned;
    assert.deepEqual(loopback.targets, ['/cb?error=denied&state=abc']);
    assert.equal(chat.authorizeCalls.length, 0);
  });

  test('an empty state is left out of the return', async () => {
    await signIn(page, chat.origin);
    await page.goto(linkAddress({ state: '' }));
    const returned = loopback.nextRequest();
    await page.getByRole('button', { name: 'not me' }).click();
    await returned;
    assert.deepEqual(loopback.targets, ['/cb?error=denied']);
  });

  test('a result address off this machine is refused even after the server issued a code', async () => {
    const offMachine = [
      'http://example.test/cb',
      `http://localhost:${loopback.port}/cb`,
      `https://127.0.0.1:${loopback.port}/cb`,
      `http://127.0.0.1:${loopback.port}/x/../cb`,
    ];
    for (const redirect of offMachine) {
      await signIn(page, chat.origin);
      const address = linkAddress({ redirect_uri: redirect });
      await page.goto(address);
      chat.authorizeCalls.length = 0;
      await page.getByRole('button', { name: 'approve' }).click();
      await page.getByText(REFUSAL).waitFor();
      assert.equal(chat.authorizeCalls.length, 1, redirect);
      assert.equal(page.url(), address, redirect);

      await page.goto(address);
      await page.getByRole('button', { name: 'not me' }).click();
      await page.getByText(REFUSAL).waitFor();
      assert.equal(page.url(), address, redirect);
    }
    assert.deepEqual(loopback.targets, []);
  });
});
