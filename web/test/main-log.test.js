import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createPageLog } from '../src/main/log.js';

test('page log lines go to js_log inside the shell and to the console elsewhere', async () => {
  const calls = [];
  const printed = [];
  const out = {
    info: (text) => printed.push(['info', text]),
    warn: (text) => printed.push(['warn', text]),
    log: (text) => printed.push(['log', text]),
  };
  const invoke = async (command, args) => {
    calls.push([command, args]);
    throw 'the shell is gone';
  };
  const inside = createPageLog({ inShell: () => true, invoke, console: out });
  inside('info', 'main page ready');
  inside('warn', 42);
  const outside = createPageLog({ inShell: () => false, invoke, console: out });
  outside('warn', 'careful');
  outside('trace', 'odd level');
  await Promise.resolve();
  assert.deepEqual(calls, [
    ['js_log', { level: 'info', message: 'main page ready' }],
    ['js_log', { level: 'warn', message: '42' }],
  ]);
  assert.deepEqual(printed, [
    ['warn', 'careful'],
    ['log', 'odd level'],
  ]);
});
