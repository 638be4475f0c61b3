// The main page: nearby chat. The core holds the state; the page hands it every input,
// carries out the effects it returns and draws the view again when they say so.

import './styles/main.css';

import { onAlertOpen, raiseAlert, useAlertStack } from './alerts/index.js';
import { NearbyCore } from './core/nearby-core.js';
import { createPageLog } from './main/log.js';
import { createNearby } from './main/nearby.js';
import { createRenderer } from './main/render.js';
import { mainView } from './main/view.js';
import { fileDropHandler, initPage, startWindowDrag } from './services/page-services.js';
import { createShellAdapter } from './services/shell-adapter.js';
import { invoke, isShell } from './shell/core.js';
import { listen } from './shell/event.js';
import { mountUpdateNotice } from './update/notice.js';

const TRANSFER_UNAVAILABLE = 'file transfer is not available in this client';

const shell = createShellAdapter();
const log = createPageLog({ inShell: isShell, invoke });
const core = new NearbyCore();

const root = document.getElementById('app');
const render = createRenderer(root, () => {
  const snapshot = core.snapshot();
  return mainView(snapshot, core.log(snapshot.active));
});
const nearby = createNearby({ core, invoke, listen, raiseAlert, render, log });
// The page's own stack (used outside the shell, or when the notify window cannot be made)
// sits in this page's corner; opening an alert opens its channel.
useAlertStack(document.getElementById('alerts'));
onAlertOpen((alert) => nearby.open(alert?.channel));

root.addEventListener('submit', (event) => {
  event.preventDefault();
  const form = event.target;
  switch (form.dataset.form) {
    case 'start':
      nearby.start(form.elements.nick.value.trim());
      break;
    case 'join': {
      const field = form.elements.channel;
      const name = field.value;
      field.value = '';
      nearby.join(name);
      break;
    }
    case 'say': {
      const field = form.elements.line;
      const line = field.value;
      if (line.trim() === '') {
        return;
      }
      if (!core.snapshot().nearby_on) {
        nearby.run(core.notice('error', 'start nearby mode to send'));
        return;
      }
      field.value = '';
      nearby.submit(line);
      break;
    }
    default:
      break;
  }
});

root.addEventListener('click', (event) => {
  const button = event.target.closest?.('button[data-action]');
  if (!button) {
    return;
  }
  switch (button.dataset.action) {
    case 'stop':
      nearby.stop();
      break;
    case 'open':
      nearby.open(button.dataset.channel);
      break;
    case 'reply':
      nearby.replyTo(button.dataset.id);
      root.querySelector('[data-keep="composer"]')?.focus();
      break;
    default:
      break;
  }
});

initPage(shell);
fileDropHandler({
  canAcceptDrop: () => core.snapshot().nearby_on,
  submit: (text) => nearby.submit(text),
  sendFile: async () => {
    throw new Error(TRANSFER_UNAVAILABLE);
  },
  notifyError: (text) => nearby.run(core.notice('error', text)),
});
startWindowDrag(shell);
if (isShell()) {
  mountUpdateNotice(document.getElementById('corner'), { invoke, listen }).catch((error) =>
    log('warn', `update notice: ${error?.message ?? error}`),
  );
}

render();
log('info', 'main page ready');
