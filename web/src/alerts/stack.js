// The page's own alert stack: alert cards in a corner of the page for a few seconds. Built
// from text nodes only, so no alert text ever becomes markup.

export const STACK_LIFETIME_MS = 6000;
export const STACK_MAX = 4;

// What the card and the notify window call an alert's kind: any kind but the first five is
// shown as "highlight".
const SHOWN_KINDS = new Set(['dm', 'mention', 'highlight', 'nearby', 'join']);
export function alertKind(alert) {
  const kind = String(alert?.event ?? '');
  return SHOWN_KINDS.has(kind) ? kind : 'highlight';
}

// The channel as a person reads it: a direct message shows no channel, a nearby one loses
// its "n_" prefix.
export function alertPlace(alert) {
  if (alert?.is_dm) {
    return 'direct message';
  }
  return `#${String(alert?.channel ?? '').replace(/^n_/, '')}`;
}

// Fills `card` with the alert's nick, place and text.
export function fillAlertCard(card, alert) {
  const doc = card.ownerDocument;
  card.className = 'alert';
  card.dataset.event = alertKind(alert);
  card.dataset.id = String(alert?.id ?? '');
  const who = doc.createElement('strong');
  who.className = 'alert-nick';
  who.textContent = String(alert?.nick ?? '');
  const where = doc.createElement('span');
  where.className = 'alert-place';
  where.textContent = alertPlace(alert);
  const text = doc.createElement('p');
  text.className = 'alert-text';
  text.textContent = String(alert?.text ?? '');
  card.replaceChildren(who, ' ', where, text);
  return card;
}

// Returns push(alert) for a stack in `container`; `onOpen(alert)` runs when a card is clicked.
export function createAlertStack(container, { lifetime = STACK_LIFETIME_MS, onOpen } = {}) {
  return function push(alert) {
    const card = fillAlertCard(container.ownerDocument.createElement('div'), alert);
    card.addEventListener('click', () => {
      card.remove();
      onOpen?.(alert);
    });
    container.append(card);
    while (container.children.length > STACK_MAX) {
      container.firstElementChild.remove();
    }
    setTimeout(() => card.remove(), lifetime);
  };
}
