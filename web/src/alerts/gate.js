// Alerts go out one at a time, ALERT_GAP_MS apart. While one waits, a newer alert for the same
// place (a channel, or a person's direct messages) takes its place in the line, and no more
// than ALERT_MAX_WAITING places wait: one more puts out the oldest. However fast messages
// arrive, the alerts they raise stay few, and the newest of each place is the one shown.

import { ALERT_GAP_MS, ALERT_MAX_WAITING } from '../core/bounds.js';

const placeOf = (alert) => (alert?.is_dm ? `@${alert?.nick ?? ''}` : `#${alert?.channel ?? ''}`);

const pauseBetweenAlerts = () => new Promise((done) => setTimeout(done, ALERT_GAP_MS));

// Returns raise(alert) for `show(alert)`: it settles as `show` does, or fulfils when a newer
// alert takes the alert's place or it is put out. `pause()` resolves when the next alert may
// go out.
export function createAlertGate(show, { pause = pauseBetweenAlerts } = {}) {
  const waiting = new Map(); // place -> { alert, shown, failed }, the longest waiting first
  let busy = false;

  async function showWaiting() {
    busy = true;
    while (waiting.size > 0) {
      const [place, next] = waiting.entries().next().value;
      waiting.delete(place);
      try {
        next.shown(await show(next.alert));
      } catch (error) {
        next.failed(error);
      }
      await pause();
    }
    busy = false;
  }

  return function raise(alert) {
    return new Promise((shown, failed) => {
      const place = placeOf(alert);
      const replaced = waiting.get(place);
      if (replaced) {
        replaced.shown();
      } else if (waiting.size >= ALERT_MAX_WAITING) {
        const [oldest, putOut] = waiting.entries().next().value;
        waiting.delete(oldest);
        putOut.shown();
      }
      // A place already waiting keeps its turn.
      waiting.set(place, { alert, shown, failed });
      if (!busy) {
        showWaiting();
      }
    });
  };
}
