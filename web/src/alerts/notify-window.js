// The floating notification window "notify": created on the first alert, moved to the
// top-right corner of the work area of the monitor under the centre of "main", and turned
// into a panel by the shell once. Calls run one after another.

import { invoke } from '../shell/core.js';
import { PhysicalPosition } from '../shell/dpi.js';
import { CREATED_EVENT, ERROR_EVENT, WebviewWindow } from '../shell/webviewWindow.js';
import { listen } from '../shell/event.js';
import { Window, monitorFromPoint } from '../shell/window.js';

export const NOTIFY_LABEL = 'notify';
export const NOTIFY_WIDTH = 380;
export const NOTIFY_HEIGHT = 160;
export const CORNER_INSET = 16;
export const CREATE_WAIT_MS = 400;
export const DEFAULT_THEME = 'creme';

// The page address of a new notify window: the alert and the theme in the fragment.
export function notifyPageUrl(alert, theme = DEFAULT_THEME) {
  return `/notify.html#a=${encodeURIComponent(JSON.stringify(alert))}&t=${encodeURIComponent(theme || DEFAULT_THEME)}`;
}

function warn(message) {
  // The page ignores the outcome of its log lines.
  invoke('js_log', { level: 'warn', message }).catch(() => {});
}

// Moves the window to the top-right corner of the work area of the monitor under the centre
// of "main", CORNER_INSET logical pixels in from both edges.
async function placeInCorner(notify) {
  const main = new Window('main');
  const [position, size] = await Promise.all([main.outerPosition(), main.outerSize()]);
  const monitor =
    (await monitorFromPoint(position.x + size.width / 2, position.y + size.height / 2)) ??
    (await main.currentMonitor());
  if (!monitor) {
    return;
  }
  const scale = monitor.scaleFactor;
  const inset = Math.round(CORNER_INSET * scale);
  const area = monitor.workArea;
  const x = area.position.x + area.size.width - inset - Math.round(NOTIFY_WIDTH * scale);
  const y = area.position.y + inset;
  await notify.setPosition(new PhysicalPosition(x, y));
}

// Resolves when the shell reports the window created or failed (the failure's text), or
// after CREATE_WAIT_MS, whichever comes first.
async function createdOrFailed(alert, theme) {
  let settle;
  const outcome = new Promise((resolve) => {
    settle = resolve;
  });
  const stops = await Promise.all([
    listen(CREATED_EVENT, ({ payload }) => payload?.label === NOTIFY_LABEL && settle({ ok: true })),
    listen(ERROR_EVENT, ({ payload }) => payload?.label === NOTIFY_LABEL && settle({ error: payload.error })),
  ]);
  const timer = setTimeout(() => settle({ ok: false }), CREATE_WAIT_MS);
  const notify = new WebviewWindow(NOTIFY_LABEL, {
    url: notifyPageUrl(alert, theme),
    title: '',
    width: NOTIFY_WIDTH,
    height: NOTIFY_HEIGHT,
    visible: false,
    decorations: false,
    transparent: true,
    alwaysOnTop: true,
    focus: false,
    skipTaskbar: true,
    resizable: false,
    shadow: false,
  });
  // The command's own answer reports the outcome too.
  notify.onCreated(() => settle({ ok: true }));
  notify.onError((error) => settle({ error }));
  const result = await outcome;
  clearTimeout(timer);
  for (const stop of stops) {
    stop().catch(() => {});
  }
  if (result.error !== undefined) {
    throw result.error;
  }
  return notify;
}

async function showNow(alert, { theme, fallback }) {
  try {
    let notify = await WebviewWindow.getByLabel(NOTIFY_LABEL);
    if (notify) {
      await placeInCorner(notify);
      await notify.emit('notify-show', alert);
      await notify.show();
      return;
    }
    notify = await createdOrFailed(alert, theme);
    await placeInCorner(notify);
    await notify.show();
  } catch (error) {
    warn(`notify: no window: ${error}`);
    fallback(alert);
    return;
  }
  try {
    await invoke('convert_notify_to_panel');
  } catch (error) {
    warn(`notify: panel conversion failed: ${error}`);
  }
}

// Returns showInNotifyWindow(alert) for these options: `theme()` gives the theme name and
// `fallback(alert)` shows an alert in the page's own stack when the window fails.
export function createNotifyWindow({ theme = () => DEFAULT_THEME, fallback }) {
  let queue = Promise.resolve();
  return function showInNotifyWindow(alert) {
    const run = queue.then(() => showNow(alert, { theme: theme(), fallback }));
    queue = run.catch(() => {});
    return run;
  };
}
