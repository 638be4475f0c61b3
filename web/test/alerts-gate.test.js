// Alerts raised faster than they go out: one shows at a time, a newer alert of a place waits
// in the place of the older one, and only so many places wait.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ALERT_MAX_WAITING } from '../src/core/bounds.js';
import { createAlertGate } from '../src/alerts/gate.js';

const alert = (id, channel, fields = {}) => ({ id, channel, nick: 'bob', text: id, is_dm: false, event: 'nearby', ...fields });

// A gate whose pauses end when the test says so.
function setUp() {
  const shown = [];
  const pauses = [];
  const raise = createAlertGate((a) => shown.push(a.id), {
    pause: () => new Promise((done) => pauses.push(done)),
  });
  const settled = [];
  const raiseAll = (list) =>
    list.map((a) => raise(a).then(() => settled.push(a.id)));
  const endPause = async () => {
    pauses.shift()();
    await new Promise((done) => setImmediate(done));
  };
  return { shown, pauses, settled, raiseAll, endPause };
}

test('a newer alert of a place takes the waiting one\'s turn; each place shows its newest', async () => {
  const { shown, pauses, settled, raiseAll, endPause } = setUp();
  raiseAll([
    alert('a1', 'n_lobby'),
    alert('a2', 'n_lobby'),
    alert('g1', 'n_games'),
    alert('a3', 'n_lobby'),
    alert('d1', 'n_lobby', { is_dm: true, nick: 'cy' }),
    alert('g2', 'n_games'),
  ]);
  await new Promise((done) => setImmediate(done));
  assert.deepEqual(shown, ['a1'], 'the first goes out at once, the rest wait for the pause');
  assert.deepEqual([...settled].sort(), ['a1', 'a2', 'g1'], 'the shown one and those replaced are done');
  while (pauses.length > 0) {
    await endPause();
  }
  assert.deepEqual(shown, ['a1', 'a3', 'g2', 'd1']);
  assert.equal(settled.length, 6);
});

test(`no more than ${ALERT_MAX_WAITING} places wait: one more puts out the oldest`, async () => {
  const { shown, pauses, settled, raiseAll, endPause } = setUp();
  const channels = Array.from({ length: ALERT_MAX_WAITING + 3 }, (_, i) => `n_c${i}`);
  raiseAll(channels.map((c) => alert(c, c)));
  await new Promise((done) => setImmediate(done));
  assert.deepEqual(shown, ['n_c0']);
  assert.deepEqual([...settled].sort(), ['n_c0', 'n_c1', 'n_c2']);
  while (pauses.length > 0) {
    await endPause();
  }
  assert.deepEqual(shown, ['n_c0', ...channels.slice(3)]);
  assert.equal(settled.length, channels.length);
});

test('an alert that fails to show fails its raise, and the next still goes out', async () => {
  const failures = [];
  const raise = createAlertGate(
    async (a) => {
      if (a.id === 'bad') {
        throw new Error('no window');
      }
    },
    { pause: async () => {} },
  );
  await raise(alert('bad', 'n_a')).catch((error) => failures.push(error.message));
  await raise(alert('good', 'n_a'));
  assert.deepEqual(failures, ['no window']);
});
