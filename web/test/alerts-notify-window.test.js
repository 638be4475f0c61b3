// showInNotifyWindow against a stand-in of the shell's page bridge: the order of its calls,
// the window's options and place, the fallback to the page stack and the warnings it logs.

import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';

import { createNotifyWindow, notifyPageUrl } from '../src/alerts/notify-window.js';
import { installFakeShell, removeFakeShell } from './alerts-fake-shell.js';

const ALERT = { id: 'e1', channel: 'general', nick: 'ann', text: 'hi & <b>bye</b>', is_dm: false, event: 'mention' };

function setUp(options = {}) {
  const shell = installFakeShell(options);
  const fallen = [];
  const show = createNotifyWindow({ theme: () => options.theme ?? 'creme', fallback: (alert) => fallen.push(alert) });
  return { shell, fallen, show };
}

afterEach(removeFakeShell);

test('a first alert creates the hidden window, places it, shows it and converts it once', async () => {
  const { shell, fallen, show } = setUp({ theme: 'night sky' });
  await show(ALERT);
  assert.deepEqual(shell.steps(), [
    'plugin:window|get_all_windows',
    'plugin:webview|create_webview_window',
    'plugin:window|outer_position main',
    'plugin:window|outer_size main',
    'plugin:window|monitor_from_point',
    'plugin:window|set_position notify',
    'plugin:window|show notify',
    'convert_notify_to_panel',
  ]);
  const create = shell.calls.find(({ command }) => command === 'plugin:webview|create_webview_window');
  assert.deepEqual(create.args.options, {
    label: 'notify',
    url: `/notify.html#a=${encodeURIComponent(JSON.stringify(ALERT))}&t=night%20sky`,
    title: '',
    width: 380,
    height: 160,
    visible: false,
    decorations: false,
    transparent: true,
    alwaysOnTop: true,
    focus: false,
    skipTaskbar: true,
    resizable: false,
    shadow: false,
  });
  const convert = shell.calls.find(({ command }) => command === 'convert_notify_to_panel');
  assert.deepEqual(convert.args, {});
  assert.deepEqual(fallen, []);
});

test('the corner is 16 logical pixels in from the top and right of the work area under the centre of main', async () => {
  const cases = [
    { monitor: { x: 0, y: 0, width: 1920, height: 1080, scale: 1 }, expected: { x: 1920 - 16 - 380, y: 16 } },
    { monitor: { x: 1920, y: 24, width: 2560, height: 1416, scale: 2 }, expected: { x: 1920 + 2560 - 32 - 760, y: 24 + 32 } },
  ];
  for (const { monitor, expected } of cases) {
    const { shell, show } = setUp({ monitor, mainPosition: { x: monitor.x + 10, y: monitor.y + 10 } });
    await show(ALERT);
    const point = shell.calls.find(({ command }) => command === 'plugin:window|monitor_from_point');
    assert.deepEqual(point.args, { x: monitor.x + 10 + 600, y: monitor.y + 10 + 400 });
    const moved = shell.calls.find(({ command }) => command === 'plugin:window|set_position');
    assert.deepEqual(moved.args.value, { type: 'Physical', ...expected });
    removeFakeShell();
  }
});

test('an existing window is moved, sent the alert and shown, with no conversion', async () => {
  const { shell, show } = setUp({ windows: ['main', 'notify'] });
  await show(ALERT);
  assert.deepEqual(shell.steps(), [
    'plugin:window|get_all_windows',
    'plugin:window|outer_position main',
    'plugin:window|outer_size main',
    'plugin:window|monitor_from_point',
    'plugin:window|set_position notify',
    'plugin:event|emit_to',
    'plugin:window|show notify',
  ]);
  const sent = shell.calls.find(({ command }) => command === 'plugin:event|emit_to');
  assert.deepEqual(sent.args, { target: 'notify', event: 'notify-show', payload: ALERT });
});

test('when the window cannot be created the alert goes to the page stack with a warning', async () => {
  const { shell, fallen, show } = setUp({ createError: 'a window with the label notify already exists' });
  await show(ALERT);
  assert.deepEqual(fallen, [ALERT]);
  const logs = shell.calls.filter(({ command }) => command === 'js_log').map(({ args }) => args);
  assert.deepEqual(logs, [{ level: 'warn', message: 'notify: no window: a window with the label notify already exists' }]);
  assert.ok(!shell.steps().includes('convert_notify_to_panel'));
  assert.ok(!shell.steps().includes('plugin:window|show notify'));
});

test('a refused conversion is logged once and not retried', async () => {
  const { shell, fallen, show } = setUp({ convertError: 'notification window not found' });
  await show(ALERT);
  await show(ALERT);
  const logs = shell.calls.filter(({ command }) => command === 'js_log').map(({ args }) => args);
  assert.deepEqual(logs, [{ level: 'warn', message: 'notify: panel conversion failed: notification window not found' }]);
  assert.equal(shell.steps().filter((step) => step === 'convert_notify_to_panel').length, 1);
  assert.deepEqual(fallen, []);
});

test('calls run one after another, each starting when the previous one has settled', async () => {
  const { shell, show } = setUp();
  const second = { ...ALERT, id: 'e2' };
  await Promise.all([show(ALERT), show(second)]);
  const steps = shell.steps();
  const convert = steps.indexOf('convert_notify_to_panel');
  assert.equal(steps.lastIndexOf('plugin:window|get_all_windows'), convert + 1);
  assert.equal(steps.at(-1), 'plugin:window|show notify');
  const sent = shell.calls.find(({ command }) => command === 'plugin:event|emit_to');
  assert.deepEqual(sent.args.payload, second);
});

test('without a report from the shell the page goes on after 400 ms', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { shell, show } = setUp({ createReports: false });
  const shown = show(ALERT);
  // Let the commands before the wait run.
  for (let i = 0; i < 20 && !shell.steps().includes('plugin:webview|create_webview_window'); i++) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  await new Promise((resolve) => setImmediate(resolve));
  assert.ok(!shell.steps().includes('plugin:window|set_position notify'));
  t.mock.timers.tick(399);
  await new Promise((resolve) => setImmediate(resolve));
  assert.ok(!shell.steps().includes('plugin:window|set_position notify'));
  t.mock.timers.tick(1);
  await shown;
  assert.ok(shell.steps().includes('plugin:window|set_position notify'));
  assert.equal(shell.steps().at(-1), 'convert_notify_to_panel');
});

test('the page address carries the alert and the theme, encoded', () => {
  assert.equal(notifyPageUrl({ text: 'a&b #c' }, ''), `/notify.html#a=${encodeURIComponent('{"text":"a&b #c"}')}&t=creme`);
});
