// The page's own alert stack: alerts shown in a corner of the page for a few seconds. Built
// from text nodes only, so no alert text ever becomes markup.

export const ALERT_LIFETIME_MS = 6000;
const MAX_SHOWN = 4;

export function createAlertStack(container, { lifetime = ALERT_LIFETIME_MS } = {}) {
  const doc = container.ownerDocument;
  return function raiseAlert(alert) {
    const item = doc.createElement('div');
    item.className = 'alert';
    item.dataset.event = String(alert?.event ?? '');
    const who = doc.createElement('strong');
    who.textContent = String(alert?.nick ?? '');
    const where = doc.createElement('span');
    where.className = 'alert-channel';
    where.textContent = `#${String(alert?.channel ?? '').replace(/^n_/, '')}`;
    const text = doc.createElement('p');
    text.textContent = String(alert?.text ?? '');
    item.append(who, ' ', where, text);
    container.append(item);
    while (container.children.length > MAX_SHOWN) {
      container.firstElementChild.remove();
    }
    setTimeout(() => item.remove(), lifetime);
  };
}
