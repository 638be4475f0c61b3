// The notify window's page: shows one alert at a time, from its address and from every
// "notify-show"; follows "notify-theme"; a click in the window sends "notify-open" with the
// alert to "main".

import { fillAlertCard } from '../alerts/stack.js';
import { emitTo, listen } from '../shell/event.js';
import { DEFAULT_THEME, readAddress } from './address.js';

export async function startNotifyPage(doc = globalThis.document) {
  const root = doc.documentElement;
  const card = doc.createElement('div');
  let shown = null;

  const applyTheme = (name) => {
    root.dataset.theme = typeof name === 'string' && name !== '' ? name : DEFAULT_THEME;
  };
  const show = (alert) => {
    if (alert === null || typeof alert !== 'object') {
      return;
    }
    shown = alert;
    fillAlertCard(card, alert);
    card.hidden = false;
  };

  card.hidden = true;
  // The window shows one alert: a click anywhere in it opens that alert.
  doc.addEventListener('click', () => {
    if (shown) {
      emitTo('main', 'notify-open', shown).catch(() => {});
    }
  });
  doc.body.replaceChildren(card);

  const { alert, theme } = readAddress(doc.defaultView?.location.hash);
  applyTheme(theme);
  show(alert);
  await Promise.all([
    listen('notify-show', ({ payload }) => show(payload)),
    listen('notify-theme', ({ payload }) => applyTheme(payload)),
  ]);
  root.dataset.ready = 'yes';
}
