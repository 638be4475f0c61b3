// raiseAlert by alert mode: the notify window inside the shell in mode "custom", a native
// notification in mode "native"; setAlertTheme tells an open notify window.

import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';

import { installFakeShell, removeFakeShell } from './alerts-fake-shell.js';

const ALERT = { id: 'e1', channel: 'general', nick: 'ann', text: 'hi', is_dm: false, event: 'dm' };

afterEach(removeFakeShell);

test('in mode custom inside the shell the alert goes to the notify window with the theme set', async () => {
  const shell = installFakeShell();
  const alerts = await import('../src/alerts/index.js');
  alerts.setAlertMode('custom');
  alerts.setAlertTheme('night');
  await alerts.raiseAlert(ALERT);
  const sent = shell.calls.find(({ command }) => command === 'plugin:event|emit_to');
  assert.deepEqual(sent.args, { target: 'notify', event: 'notify-theme', payload: 'night' });
  const create = shell.calls.find(({ command }) => command === 'plugin:webview|create_webview_window');
  assert.match(create.args.options.url, /&t=night$/);
  assert.ok(shell.steps().includes('convert_notify_to_panel'));
});

test('in mode native the alert becomes a notification and unknown modes are refused', async () => {
  installFakeShell();
  const alerts = await import('../src/alerts/index.js');
  const shown = [];
  globalThis.Notification = class {
    constructor(title, options) {
      shown.push([title, options.body]);
    }
  };
  try {
    alerts.setAlertMode('native');
    await alerts.raiseAlert({ ...ALERT, is_dm: true });
    await alerts.raiseAlert({ ...ALERT, channel: 'n_lobby' });
    assert.deepEqual(shown, [
      ['ann · direct message', 'hi'],
      ['ann · #lobby', 'hi'],
    ]);
    assert.throws(() => alerts.setAlertMode('loud'), TypeError);
    assert.equal(alerts.alertMode(), 'native');
  } finally {
    delete globalThis.Notification;
  }
});
