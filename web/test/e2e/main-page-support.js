// The main page as the desktop shell shows it, in Debian's Chromium: the bundle that Vite
// builds, served on 127.0.0.1 under the content-security policy compiled into the program,
// with a stand-in of the shell's page bridge installed before any page script runs.
// Shared by the main page's browser tests and its render benchmark.

import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from 'vite';

const WEB_ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const APP_CONFIG = resolve(WEB_ROOT, '../desktop/config/app.json');
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

/** The page policy of the program's configuration, as one header value. */
export async function appPolicy() {
  const config = JSON.parse(await readFile(APP_CONFIG, 'utf8'));
  return config.app.security.csp.join('; ');
}

/**
 * Builds the pages of `webDir` (default: this tree's web/) with its own Vite configuration
 * into a fresh folder; its path and a `remove()`.
 */
export async function buildPages(webDir = WEB_ROOT) {
  const outDir = await mkdtemp(join(tmpdir(), 'pexil-pages-'));
  await build({
    configFile: resolve(webDir, 'vite.config.js'),
    logLevel: 'error',
    build: { outDir, emptyOutDir: true },
  });
  return { dir: outDir, remove: () => rm(outDir, { recursive: true, force: true }) };
}

/**
 * Serves the files of `dir` with the program's policy on every page, and the `headers` given;
 * origin and close().
 */
export async function servePages(dir, headers = {}) {
  const policy = await appPolicy();
  const root = resolve(dir);
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://pages').pathname;
    const file = normalize(join(root, path === '/' ? '/index.html' : path));
    const type = TYPES[extname(file)];
    if (type && file.startsWith(root + '/')) {
      try {
        const body = await readFile(file);
        response.writeHead(200, {
          ...headers,
          'Content-Type': type,
          'Content-Security-Policy': policy,
        });
        response.end(body);
        return;
      } catch {
        // Falls through to 404.
      }
    }
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not found');
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(done);
      }),
  };
}

/**
 * Runs in the page before its scripts (playwright's init script): the bridge stand-in and
 * `window.fakeShell` to drive it. It answers the mesh commands like a node with no peers, the
 * window commands as a shell whose "notify" window exists, and anything else with null;
 * `fakeShell.refuse[command] = text` makes a command fail with that text. `fakeShell.fire`
 * delivers an event; `fakeShell.violations` collects the page's policy violations.
 */
export function installFakeBridge() {
  const listeners = new Map();
  const shell = { calls: [], refuse: {}, violations: [] };
  let nextId = 1;
  let sent = 0;
  let nick = '';
  const monitor = {
    name: 'screen',
    position: { x: 0, y: 0 },
    size: { width: 1920, height: 1080 },
    workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } },
    scaleFactor: 1,
  };
  const answers = {
    'plugin:event|listen': () => nextId++,
    'plugin:window|get_all_windows': () => ['main', 'notify'],
    'plugin:window|outer_position': () => ({ x: 0, y: 0 }),
    'plugin:window|outer_size': () => ({ width: 1200, height: 800 }),
    'plugin:window|monitor_from_point': () => monitor,
    'plugin:window|current_monitor': () => monitor,
    mesh_start: (args) => {
      nick = args.nick;
      return { id: '0123456789ab' };
    },
    mesh_send: (args) => {
      sent += 1;
      return {
        id: `n_${sent.toString(16).padStart(12, '0')}`,
        chan: args.chan,
        nick,
        body: args.body,
        ts: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
        kind: args.kind,
        reply_to: args.replyTo,
      };
    },
  };
  document.addEventListener('securitypolicyviolation', (event) =>
    shell.violations.push(`${event.violatedDirective} ${event.blockedURI}`),
  );
  shell.fire = (event, payload) => {
    for (const [id, handler] of listeners.get(event) ?? []) {
      handler({ event, id, payload });
    }
  };
  window.fakeShell = shell;
  window.__PEXIL_BRIDGE__ = {
    label: 'main',
    async invoke(command, args) {
      shell.calls.push({ command, args });
      if (command in shell.refuse) {
        throw shell.refuse[command];
      }
      return answers[command]?.(args) ?? null;
    },
    register(event, id, handler) {
      if (!listeners.has(event)) {
        listeners.set(event, new Map());
      }
      listeners.get(event).set(id, handler);
    },
    unregister(event, id) {
      listeners.get(event)?.delete(id);
    },
  };
}

/** Opens the main page in a new tab of `context` with the bridge stand-in; the page. */
export async function openMainPage(context, origin) {
  const page = await context.newPage();
  await page.addInitScript(installFakeBridge);
  await page.goto(`${origin}/index.html`);
  await page.locator('#nick-input').waitFor();
  return page;
}

/** Starts nearby mode as `nick` through the page's own controls. */
export async function startNearby(page, nick) {
  await page.locator('#nick-input').fill(nick);
  await page.locator('[data-action="start"]').click();
  await page.locator('.state[data-state="on"]').waitFor();
}

/** Joins `name` through the join field; the channel becomes the open one. */
export async function joinChannel(page, name) {
  await page.locator('[data-keep="join"]').fill(name);
  await page.locator('[data-action="join"]').click();
}
