// Shared pieces of the device-link browser tests: a local stand-in of the chat server's
// web host and device-link endpoints, a stand-in of the desktop client's loopback listener,
// and Debian's Chromium driven by playwright-core. Everything listens on 127.0.0.1 only.
//
// Run with the arguments `drive <address>`, this file is also the default browser of the
// end-to-end run: it signs in at the stand-in and approves or refuses the link address
// (see `driveLink`).

import { createHash, randomBytes } from 'node:crypto';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const SOURCE_ROOT = resolve(fileURLToPath(new URL('../../src', import.meta.url)));
const CONFIG_FILE = fileURLToPath(new URL('../../../desktop/config/app.json', import.meta.url));
// Directives that browsers ignore in a policy given in markup.
const HEADER_ONLY = new Set(['frame-ancestors', 'report-uri', 'sandbox']);
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

export const START_PAGE = '<!doctype html><meta charset=utf-8><title>start</title><p id="start">start page</p>';

/**
 * The configured content-security policy as a page carries it in its markup, less the
 * build's hash sources: the scripts served here are the sources, which "'self'" covers, and
 * hash sources only ever allow more.
 */
export async function markupPolicy() {
  const config = JSON.parse(await readFile(CONFIG_FILE, 'utf8'));
  return config.app.security.csp
    .map((directive) => directive.trim())
    .filter((directive) => !HEADER_ONLY.has(directive.split(/\s+/)[0].toLowerCase()))
    .join('; ');
}

// The page with its policy element after the charset declaration, as the build writes it.
function withPolicy(html, policy) {
  const charset = '<meta charset="utf-8" />';
  const at = html.indexOf(charset);
  if (at < 0) {
    throw new Error('the page has no charset declaration to put its policy after');
  }
  const content = policy.replaceAll('&', '&amp;').replaceAll('"', '&quot;');
  const element = `<meta http-equiv="Content-Security-Policy" content="${content}" />`;
  return `${html.slice(0, at + charset.length)}\n    ${element}${html.slice(at + charset.length)}`;
}

function b64url(bytes) {
  return Buffer.from(bytes).toString('base64url');
}

async function readBody(request) {
  const chunks = [];
  for await (const chunk of request) {
    chunks.push(chunk);
  }
  return Buffer.concat(chunks).toString('utf8');
}

function sendJson(response, status, value) {
  const text = JSON.stringify(value);
  response.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  response.end(text);
}

function listen(server) {
  return new Promise((done, failed) => {
    server.once('error', failed);
    server.listen(0, '127.0.0.1', () => done(server.address().port));
  });
}

/**
 * The chat server's stand-in: serves the pages from web/src, each with the configured
 * policy in its markup as the build gives it (see `markupPolicy`), signs a browser in
 * (POST /api/login gives a token), authorizes a device link for a token it issued (recording
 * the challenge and redirect address) and redeems a code once, only with the verifier whose
 * challenge it recorded and the same redirect address.
 *
 * `authorizeMode`: "ok" (a code), "error" (403 with an error member), "bare" (500 without
 * one) or "html" (a reply that is not JSON). `holdNextAuthorize()` makes the next
 * authorization wait: it gives `reached` (settles once that request is being held) and
 * `release()`.
 */
export async function startChatStandIn() {
  const policy = await markupPolicy();
  const tokens = new Set();
  const codes = new Map();
  const stand = {
    authorizeMode: 'ok',
    authorizeCalls: [],
    tokenCalls: [],
    issuedSessions: [],
  };
  let hold = null;
  const released = new Set();
  stand.holdNextAuthorize = () => {
    let reached;
    let release;
    hold = {
      reached: new Promise((done) => {
        reached = done;
      }),
      released: new Promise((done) => {
        release = done;
      }),
    };
    hold.reach = reached;
    released.add(release);
    return { reached: hold.reached, release };
  };

  const server = createServer(async (request, response) => {
    const url = new URL(request.url, 'http://stand-in');
    const body = await readBody(request);
    if (request.method === 'POST' && url.pathname === '/api/login') {
      const token = `browser-${b64url(randomBytes(12))}`;
      tokens.add(token);
      sendJson(response, 200, { token });
      return;
    }
    if (request.method === 'POST' && url.pathname === '/api/auth/device-link/authorize') {
      stand.authorizeCalls.push({ headers: request.headers, body });
      if (hold) {
        const held = hold;
        hold = null;
        held.reach();
        await held.released;
      }
      const bearer = (request.headers.authorization ?? '').replace(/^Bearer /, '');
      if (!tokens.has(bearer)) {
        sendJson(response, 401, { error: 'not signed in' });
        return;
      }
      if (stand.authorizeMode === 'error') {
        sendJson(response, 403, { error: 'device linking is switched off' });
        return;
      }
      if (stand.authorizeMode === 'bare') {
        sendJson(response, 500, {});
        return;
      }
      if (stand.authorizeMode === 'html') {
        response.writeHead(502, { 'Content-Type': 'text/html' });
        response.end('<html><body>bad gateway</body></html>');
        return;
      }
      const asked = JSON.parse(body);
      const code = `code-${b64url(randomBytes(12))}`;
      codes.set(code, { challenge: asked.code_challenge, redirect: asked.redirect_uri });
      sendJson(response, 200, { code });
      return;
    }
    if (request.method === 'POST' && url.pathname === '/api/auth/device-link/token') {
      stand.tokenCalls.push({ headers: request.headers, body });
      let asked;
      try {
        asked = JSON.parse(body);
      } catch {
        sendJson(response, 400, { error: 'invalid_request' });
        return;
      }
      const grant = codes.get(asked.code);
      codes.delete(asked.code);
      const challenge = b64url(createHash('sha256').update(String(asked.code_verifier)).digest());
      if (!grant || grant.challenge !== challenge || grant.redirect !== asked.redirect_uri) {
        sendJson(response, 400, { error: 'invalid_grant' });
        return;
      }
      const token = `session-${b64url(randomBytes(12))}`;
      stand.issuedSessions.push({ code: asked.code, token });
      sendJson(response, 200, { token });
      return;
    }
    if (request.method === 'GET' && url.pathname === '/') {
      response.writeHead(200, { 'Content-Type': TYPES['.html'] });
      response.end(START_PAGE);
      return;
    }
    if (request.method === 'GET') {
      const file = normalize(join(SOURCE_ROOT, url.pathname));
      const type = TYPES[extname(file)];
      if (type && file.startsWith(SOURCE_ROOT + '/')) {
        try {
          const bytes = await readFile(file);
          response.writeHead(200, { 'Content-Type': type });
          response.end(extname(file) === '.html' ? withPolicy(bytes.toString('utf8'), policy) : bytes);
          return;
        } catch {
          // Falls through to 404.
        }
      }
    }
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not found');
  });
  const port = await listen(server);
  stand.origin = `http://127.0.0.1:${port}`;
  stand.close = () =>
    new Promise((done) => {
      for (const release of released) {
        release();
      }
      server.closeAllConnections();
      server.close(done);
    });
  return stand;
}

/** Where the desktop client would wait: records each request target and answers a page. */
export async function startLoopbackStandIn() {
  const targets = [];
  const waiters = [];
  const server = createServer((request, response) => {
    // The browser asks for the icon of every page it shows; that is not a return.
    if (request.url !== '/favicon.ico') {
      targets.push(request.url);
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', Connection: 'close' });
    response.end('<!doctype html><meta charset=utf-8><title>Linked</title><h1>Linked</h1>');
    for (const waiter of waiters.splice(0)) {
      waiter();
    }
  });
  const port = await listen(server);
  return {
    port,
    redirectUri: `http://127.0.0.1:${port}/cb`,
    targets,
    nextRequest: () => new Promise((done) => waiters.push(done)),
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(done);
      }),
  };
}

/**
 * Debian's Chromium, headless, in a profile of its own, with every host name but the local
 * ones unresolvable so that nothing can leave the machine even if a page tried. `options`
 * go to the browser context (a time zone, say).
 */
export async function launchChromium(options = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'pexil-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    ...options,
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1, EXCLUDE [::1]',
    ],
  });
  context.setDefaultTimeout(15_000);
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Signs the browser in the stand-in's way: a token from /api/login kept as "pexil.session". */
export async function signIn(page, origin, server = origin) {
  await page.goto(`${origin}/`);
  await page.evaluate(async (serverAddress) => {
    const reply = await fetch('/api/login', { method: 'POST', body: '{"user":"ann"}' });
    const { token } = await reply.json();
    localStorage.setItem('pexil.session', JSON.stringify({ token, server: serverAddress }));
  }, server);
}

/**
 * The default browser of the end-to-end run: signs in at PEXIL_LINK_STAND_IN, opens the link
 * address, presses "approve" or "not me" (as the file PEXIL_LINK_CHOICE_FILE says) and writes
 * what the loopback page showed to PEXIL_LINK_REPORT.
 */
export async function driveLink(address) {
  const report = process.env.PEXIL_LINK_REPORT;
  const outcome = { address, shown: '', error: '' };
  const browser = await launchChromium();
  try {
    const choice = (await readFile(process.env.PEXIL_LINK_CHOICE_FILE, 'utf8')).trim();
    const page = await browser.context.newPage();
    await signIn(page, process.env.PEXIL_LINK_STAND_IN);
    await page.goto(address);
    const button = choice === 'deny' ? 'not me' : 'approve';
    await page.getByRole('button', { name: button }).click();
    await page.waitForURL(/^http:\/\/127\.0\.0\.1:\d+\/cb\?/);
    outcome.shown = await page.locator('h1').innerText();
  } catch (error) {
    outcome.error = String(error?.stack ?? error);
  } finally {
    await browser.close();
    if (report) {
      await writeFile(report, JSON.stringify(outcome));
    }
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url) && process.argv[2] === 'drive') {
  await driveLink(process.argv[3]);
}
