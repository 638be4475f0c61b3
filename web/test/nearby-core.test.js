import assert from 'node:assert/strict';
import { test } from 'node:test';

import { NearbyCore, nearbyChannelId } from '../src/core/nearby-core.js';

const kinds = (effects) => effects.map((e) => e.kind);

test('channel names become nearby ids', () => {
  const cases = [
    ['lobby', 'n_lobby'],
    ['#lobby', 'n_lobby'],
    ['  n_lobby ', 'n_lobby'],
    ['', ''],
    ['##', ''],
  ];
  for (const [name, id] of cases) {
    assert.equal(nearbyChannelId(name), id, name);
  }
});

test('start, join and stop return the mesh effects in order', () => {
  const core = new NearbyCore();
  assert.deepEqual(core.join('lobby'), [{ kind: 'Changed' }]);
  assert.deepEqual(core.start('ann'), [{ kind: 'MeshStart', nick: 'ann' }, { kind: 'Changed' }]);
  assert.deepEqual(core.started('{"id":"0123456789ab"}'), [
    { kind: 'MeshJoin', chans: ['n_lobby'] },
    { kind: 'Changed' },
  ]);
  assert.deepEqual(core.join('games'), [
    { kind: 'MeshJoin', chans: ['n_lobby', 'n_games'] },
    { kind: 'Changed' },
  ]);
  assert.deepEqual(kinds(core.stop()), ['MeshStop', 'Changed']);
  assert.equal(core.snapshot().nearby_on, false);
});

test('submit in a nearby channel says the line to the mesh', () => {
  const core = new NearbyCore();
  core.start('ann');
  core.started({ id: 'a' });
  assert.deepEqual(core.submit('hello'), []);
  core.join('lobby');
  assert.deepEqual(core.submit('hello', { replyTo: 'n_x' }), [
    { kind: 'MeshSay', chan: 'n_lobby', body: 'hello', msg_kind: '', reply_to: 'n_x' },
  ]);
  assert.deepEqual(core.submit('   '), []);
});

test('a peer message raises a nearby alert; the own echo does not, and nothing shows twice', () => {
  const core = new NearbyCore();
  core.join('lobby');
  const msg = { id: 'n_1', chan: 'n_lobby', nick: 'bob', body: 'hi', ts: '2026-01-01T00:00:00Z' };
  const first = core.meshMsg(JSON.stringify(msg), 5);
  assert.deepEqual(kinds(first), ['Alert', 'Changed']);
  assert.deepEqual(first[0].alert, {
    id: 'n_1',
    channel: 'n_lobby',
    nick: 'bob',
    text: 'hi',
    is_dm: false,
    event: 'nearby',
  });
  assert.deepEqual(core.meshMsg(JSON.stringify(msg), 6), []);

  const own = { ...msg, id: 'n_2', nick: 'ann' };
  assert.deepEqual(kinds(core.meshMsg(own, 7, 'self')), ['Changed']);
  assert.deepEqual(
    core.events().map((m) => [m.id, m.own, m.kind, m.reply_to]),
    [
      ['n_1', false, '', ''],
      ['n_2', true, '', ''],
    ],
  );
});

test('malformed mesh payloads change nothing', () => {
  const core = new NearbyCore();
  assert.deepEqual(core.meshMsg('not json', 1), []);
  assert.deepEqual(core.meshMsg({ id: 'n_1', chan: 'general' }, 1), []);
  assert.deepEqual(core.meshPeers('[{"id":"p","nick":"bob","chans":["n_a",3]}, 7]'), [
    { kind: 'Changed' },
  ]);
  assert.deepEqual(core.snapshot().nearby_peers, [
    { id: 'p', nick: 'bob', chans: ['n_a'] },
  ]);
});

test('a chosen reply target goes with the next line only', () => {
  const core = new NearbyCore();
  core.start('ann');
  core.started({ id: 'a' });
  core.join('lobby');
  core.meshMsg({ id: 'n_1', chan: 'n_lobby', nick: 'bob', body: 'q', ts: 't' }, 1);
  core.meshMsg({ id: 'n_9', chan: 'n_other', nick: 'bob', body: 'q', ts: 't' }, 1);
  assert.deepEqual(core.replyTo('n_unknown'), []);
  assert.deepEqual(core.replyTo('n_9'), [], 'a line of another channel');
  assert.deepEqual(core.replyTo('n_1'), [{ kind: 'Changed' }]);
  assert.equal(core.snapshot().reply, 'n_1');
  assert.deepEqual(core.submit('a'), [
    { kind: 'MeshSay', chan: 'n_lobby', body: 'a', msg_kind: '', reply_to: 'n_1' },
    { kind: 'Changed' },
  ]);
  assert.equal(core.snapshot().reply, '');
  assert.equal(core.submit('b')[0].reply_to, '');
});

test("a channel's log counts its lines, copies those from a position on and finds its own by id", () => {
  const core = new NearbyCore();
  core.join('lobby');
  for (const [id, chan] of [['n_1', 'n_lobby'], ['n_2', 'n_games'], ['n_3', 'n_lobby']]) {
    core.meshMsg({ id, chan, nick: 'bob', body: id, ts: 't' }, 1);
  }
  const log = core.log();
  assert.equal(log.channel, 'n_lobby');
  assert.equal(log.length, 2);
  assert.deepEqual(log.since(0).map((m) => m.id), ['n_1', 'n_3']);
  assert.deepEqual(log.since(1).map((m) => m.id), ['n_3']);
  assert.deepEqual(log.since(2), []);
  log.since(0).pop();
  assert.equal(core.log().length, 2, "a copy, not the core's list");
  assert.equal(log.find('n_3').body, 'n_3');
  assert.equal(log.find('n_2'), undefined, 'a line of another channel');
  assert.equal(log.find('n_x'), undefined);
  assert.deepEqual([core.log('n_none').length, core.log('n_none').since(0)], [0, []]);
});

test('notices keep the latest five; a refused start leaves nearby mode off', () => {
  const core = new NearbyCore();
  for (let i = 0; i < 7; i += 1) {
    assert.deepEqual(core.notice('info', `n${i}`), [{ kind: 'Changed' }]);
  }
  assert.deepEqual(
    core.snapshot().notices.map((n) => n.text),
    ['n2', 'n3', 'n4', 'n5', 'n6'],
  );
  core.start('ann');
  assert.deepEqual(core.startFailed('no responder'), [{ kind: 'Changed' }]);
  assert.equal(core.snapshot().nearby_on, false);
  assert.deepEqual(core.snapshot().notices.at(-1), {
    level: 'error',
    text: 'nearby mode could not start: no responder',
  });
});

test('theme and script additions stay local and are refused, never said to the mesh', () => {
  const core = new NearbyCore();
  core.start('ann');
  core.started({ id: 'a' });
  core.join('lobby');
  const cases = [
    ['/theme add\nbg: #000', 'themes are not available in this client'],
    ['/script add greet\nprint(1)', 'scripts are not available in this client'],
    ['/theme', 'themes are not available in this client'],
  ];
  for (const [line, text] of cases) {
    assert.deepEqual(core.submit(line), [{ kind: 'Changed' }], line);
    assert.deepEqual(core.snapshot().notices.at(-1), { level: 'error', text }, line);
  }
  assert.deepEqual(kinds(core.submit('/themes are nice')), ['MeshSay']);
});
