// Raising an alert: in the floating notify window (alert mode "custom", inside the shell), as
// a native notification (mode "native") or in the page's own stack (mode "page", and "custom"
// in a browser). The main page sets the mode and the theme name and calls raiseAlert.

import '../shell/notification.js';

import { isShell } from '../shell/core.js';
import { emitTo, listen } from '../shell/event.js';
import { createAlertGate } from './gate.js';
import { createNotifyWindow, DEFAULT_THEME, NOTIFY_LABEL } from './notify-window.js';
import { alertPlace, createAlertStack } from './stack.js';

export const ALERT_MODES = ['custom', 'native', 'page'];

const state = {
  mode: 'custom',
  theme: DEFAULT_THEME,
  onOpen: null,
  push: null,
};

function stackContainer(doc = globalThis.document) {
  let container = doc.getElementById('alert-stack');
  if (!container) {
    container = doc.createElement('div');
    container.id = 'alert-stack';
    doc.body.append(container);
  }
  return container;
}

function pushToStack(alert) {
  state.push ??= createAlertStack(stackContainer(), { onOpen: (opened) => state.onOpen?.(opened) });
  state.push(alert);
}

export const showInNotifyWindow = createNotifyWindow({
  theme: () => state.theme,
  fallback: pushToStack,
});

// "custom", "native" or "page"; anything else is refused.
export function setAlertMode(mode) {
  if (!ALERT_MODES.includes(mode)) {
    throw new TypeError(`unknown alert mode ${mode}`);
  }
  state.mode = mode;
}

export function alertMode() {
  return state.mode;
}

// The theme name the notify window is drawn in; an open notify window follows at once.
export function setAlertTheme(name) {
  state.theme = String(name || DEFAULT_THEME);
  if (isShell()) {
    emitTo(NOTIFY_LABEL, 'notify-theme', state.theme).catch(() => {});
  }
}

// Where the page container of the stack is, when the page has one of its own.
export function useAlertStack(container, options = {}) {
  state.push = createAlertStack(container, {
    ...options,
    onOpen: (alert) => state.onOpen?.(alert),
  });
}

// `handler(alert)` runs when the user opens an alert: a click in the notify window (its
// "notify-open" event) or on a card of the page's stack.
export function onAlertOpen(handler) {
  state.onOpen = handler;
}

let openListener = null;
function listenForOpen() {
  openListener ??= listen('notify-open', ({ payload }) => state.onOpen?.(payload)).catch(() => {
    openListener = null;
  });
}

function raiseNow(alert) {
  if (state.mode === 'custom' && isShell()) {
    listenForOpen();
    return showInNotifyWindow(alert);
  }
  if (state.mode === 'native' && typeof globalThis.Notification === 'function') {
    const title = alert?.nick ? `${alert.nick} · ${alertPlace(alert)}` : alertPlace(alert);
    new globalThis.Notification(title, { body: String(alert?.text ?? '') });
    return Promise.resolve();
  }
  pushToStack(alert);
  return Promise.resolve();
}

// Shows `alert` in the current mode, paced and replaced as gate.js describes: messages that
// arrive by the thousand raise a few alerts, not one each.
export const raiseAlert = createAlertGate(raiseNow);
