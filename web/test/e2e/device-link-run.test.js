// The whole device link, end to end: pexil-headless runs `start_device_link`; the default
// browser of this test's own XDG folders is a small script that drives Chromium to the link
// page, signs in at the chat server's stand-in, and approves or refuses; the command answers
// the token that the stand-in issued for the code and verifier, or the refusal.
//
// Needs the path of pexil-headless in PEXIL_HEADLESS; the native test suite runs it so.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { startChatStandIn } from './support.js';

const HEADLESS = process.env.PEXIL_HEADLESS;
const SUPPORT = fileURLToPath(new URL('./support.js', import.meta.url));
const LIMIT_MS = 60_000;
// What the dispatcher answers while a build has no device link behind the command.
const NOT_WIRED = /^start_device_link is not available in this build/;

function shellQuote(text) {
  return `'${text.replaceAll("'", `'\\''`)}'`;
}

async function waitForFile(path, limitMs) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    try {
      return await readFile(path, 'utf8');
    } catch {
      await new Promise((done) => setTimeout(done, 50));
    }
  }
  throw new Error(`${path} did not appear within ${limitMs} ms`);
}

/** pexil-headless with the answers to its commands by id. */
function startHeadless(environment) {
  const child = spawn(HEADLESS, [], { env: environment, stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = new Map();
  const waiting = new Map();
  createInterface({ input: child.stdout }).on('line', (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (!('id' in message)) {
      return;
    }
    answers.set(message.id, message);
    waiting.get(message.id)?.(message);
  });
  const exited = new Promise((done) => child.on('exit', (code) => done(code)));
  return {
    send: (message) => child.stdin.write(`${JSON.stringify(message)}\n`),
    answerTo: (id) =>
      new Promise((done, failed) => {
        if (answers.has(id)) {
          done(answers.get(id));
          return;
        }
        const timer = setTimeout(() => failed(new Error(`no answer to ${id}`)), LIMIT_MS);
        waiting.set(id, (message) => {
          clearTimeout(timer);
          done(message);
        });
      }),
    close: async () => {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
  };
}

describe('device link through the default browser', {
  skip: HEADLESS ? false : 'needs PEXIL_HEADLESS, the path of pexil-headless (the native suite sets it)',
  timeout: 180_000,
}, () => {
  let chat;
  let folder;
  let headless;

  before(async () => {
    chat = await startChatStandIn();
    folder = await mkdtemp(join(tmpdir(), 'pexil-device-link-run-'));
    for (const sub of ['data/applications', 'config', 'empty', 'state', 'home']) {
      await mkdir(join(folder, sub), { recursive: true });
    }
    // The default browser: hands the address to the driver; its output goes to a file, away
    // from pexil-headless's answers.
    const browser = join(folder, 'browser.sh');
    await writeFile(
      browser,
      `#!/bin/sh\nexec ${shellQuote(process.execPath)} ${shellQuote(SUPPORT)} drive "$1" ` +
        `</dev/null >>${shellQuote(join(folder, 'browser.log'))} 2>&1\n`,
    );
    await chmod(browser, 0o755);
    await writeFile(
      join(folder, 'data/applications/pexil-test-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\n` +
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n',
    );
    await writeFile(
      join(folder, 'config/mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=pexil-test-browser.desktop\n' +
        'x-scheme-handler/https=pexil-test-browser.desktop\n',
    );
    headless = startHeadless({
      ...process.env,
      HOME: join(folder, 'home'),
      XDG_DATA_HOME: join(folder, 'data'),
      XDG_CONFIG_HOME: join(folder, 'config'),
      XDG_DATA_DIRS: join(folder, 'empty'),
      XDG_CONFIG_DIRS: join(folder, 'empty'),
      XDG_STATE_HOME: join(folder, 'state'),
      PEXIL_LINK_STAND_IN: chat.origin,
      PEXIL_LINK_CHOICE_FILE: join(folder, 'choice'),
      PEXIL_LINK_REPORT: join(folder, 'report.json'),
    });
  });

  after(async () => {
    if (headless) {
      assert.equal(await headless.close(), 0);
    }
    await chat?.close();
    if (folder) {
      await rm(folder, { recursive: true, force: true });
    }
  });

  async function link(id, choice, args) {
    await writeFile(join(folder, 'choice'), choice);
    await rm(join(folder, 'report.json'), { force: true });
    headless.send({ id, cmd: 'start_device_link', args });
    const answer = await headless.answerTo(id);
    if (NOT_WIRED.test(answer.err ?? '')) {
      return { answer, report: null };
    }
    const report = JSON.parse(await waitForFile(join(folder, 'report.json'), LIMIT_MS));
    return { answer, report };
  }

  async function browserLog() {
    return readFile(join(folder, 'browser.log'), 'utf8').catch(() => '');
  }

  test('approving answers the token issued for the code and verifier', async (t) => {
    const { answer, report } = await link(1, 'approve', { server: `${chat.origin}//`, web: null });
    if (!report) {
      t.skip(answer.err);
      return;
    }
    assert.equal(report.error, '', await browserLog());
    assert.ok(report.address.startsWith(`${chat.origin}/link.html?device_name=`), report.address);
    assert.equal(report.shown, 'Linked');
    assert.equal(chat.issuedSessions.length, 1);
    assert.deepEqual(answer, { id: 1, ok: chat.issuedSessions[0].token });
    assert.equal(chat.tokenCalls.length, 1);
    assert.equal(chat.tokenCalls[0].headers['content-type'], 'application/json');
  });

  test('"not me" ends the command with the refusal', async (t) => {
    const calls = chat.tokenCalls.length;
    const { answer, report } = await link(2, 'deny', { server: chat.origin });
    if (!report) {
      t.skip(answer.err);
      return;
    }
    assert.equal(report.error, '', await browserLog());
    assert.equal(report.shown, 'Not linked');
    assert.deepEqual(answer, { id: 2, err: 'link refused: denied' });
    assert.equal(chat.tokenCalls.length, calls);
  });
});
