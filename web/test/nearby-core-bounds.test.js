// What the nearby core keeps of a flood: a joined channel's newest messages up to the count
// and byte bounds, texts cut to what is drawn of them, nothing of channels not joined.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  BODY_MAX_CHARS,
  CHANNEL_MAX_BYTES,
  CHANNEL_MAX_MESSAGES,
  NICK_MAX_CHARS,
  PEER_MAX_CHANNELS,
} from '../src/core/bounds.js';
import { NearbyCore } from '../src/core/nearby-core.js';

const id = (i) => `n_${i.toString(16).padStart(12, '0')}`;
const message = (i, fields = {}) => ({
  id: id(i),
  chan: 'n_lobby',
  nick: 'bob',
  body: `line ${i}`,
  ts: '2026-12-12T10:00:00Z',
  kind: '',
  reply_to: '',
  ...fields,
});

function lobby() {
  const core = new NearbyCore();
  core.start('ann');
  core.started({ id: '0123456789ab' });
  core.join('lobby');
  return core;
}

test('a channel keeps its newest messages within the count and byte bounds; the oldest leave', () => {
  // Bytes of one message of the cases below: id, channel, nickname, body and time.
  const sizeWith = (bodyBytes) => 14 + 7 + 3 + bodyBytes + 20;
  // A body of 4,000 three-byte characters: the byte bound comes first.
  const wideBody = '€'.repeat(BODY_MAX_CHARS);
  const cases = [
    { label: 'short lines', body: () => 'hi', kept: CHANNEL_MAX_MESSAGES },
    { label: 'long lines', body: () => wideBody, kept: Math.floor(CHANNEL_MAX_BYTES / sizeWith(3 * BODY_MAX_CHARS)) },
  ];
  for (const { label, body, kept } of cases) {
    assert.ok(kept <= CHANNEL_MAX_MESSAGES, label);
    const core = lobby();
    const extra = 25;
    for (let i = 0; i < kept + extra; i += 1) {
      core.meshMsg(message(i, { body: body(i) }), 1);
    }
    const log = core.log();
    assert.deepEqual([log.first, log.end, log.length], [extra, kept + extra, kept], label);
    const shown = core.events();
    assert.deepEqual([shown[0].id, shown.at(-1).id], [id(extra), id(kept + extra - 1)], label);
    assert.equal(log.since(0).length, kept, `${label}: positions before the first give the oldest kept`);
    assert.deepEqual(log.since(kept + extra - 2).map((m) => m.id), [id(kept + extra - 2), id(kept + extra - 1)]);
    assert.equal(log.find(id(extra - 1)), undefined, `${label}: a message that left is not found`);
    assert.equal(log.find(id(extra)).id, id(extra), label);
    // A message that left is forgotten: a reply cannot choose it, and it may come again.
    assert.deepEqual(core.replyTo(id(0)), [], label);
    assert.deepEqual(
      core.meshMsg(message(0, { body: body(0) }), 2).map((e) => e.kind),
      ['Alert', 'Changed'],
      label,
    );
    assert.equal(core.events().at(-1).id, id(0), label);
  }
});

test('a reply chosen to a message that then leaves the log goes with no line', () => {
  const core = lobby();
  core.meshMsg(message(0), 1);
  core.replyTo(id(0));
  assert.equal(core.snapshot().reply, id(0));
  for (let i = 1; i <= CHANNEL_MAX_MESSAGES; i += 1) {
    core.meshMsg(message(i, { reply_to: id(0) }), 1);
  }
  assert.equal(core.snapshot().reply, '');
  assert.equal(core.submit('late answer')[0].reply_to, '');
  assert.equal(core.log().find(core.events().at(-1).reply_to), undefined);
});

test('nicknames, bodies and times are kept cut to what is drawn; alerts carry the cut texts', () => {
  const core = lobby();
  const long = (c) => c.repeat(1024 * 1024);
  const effects = core.meshMsg(message(1, { nick: long('n'), body: long('b'), ts: long('t') }), 1);
  const [kept] = core.events();
  assert.equal(kept.nick, `${'n'.repeat(NICK_MAX_CHARS)}…`);
  assert.equal(kept.body, `${'b'.repeat(BODY_MAX_CHARS)}…`);
  assert.equal(kept.ts, `${'t'.repeat(NICK_MAX_CHARS)}…`);
  assert.deepEqual([effects[0].alert.nick, effects[0].alert.text], [kept.nick, kept.body]);
});

test('a message for a channel not joined raises its alert and is not kept', () => {
  const core = lobby();
  const effects = core.meshMsg(message(1, { chan: 'n_elsewhere' }), 1);
  assert.deepEqual(effects.map((e) => e.kind), ['Alert', 'Changed']);
  assert.deepEqual(core.events('n_elsewhere'), []);
  core.join('elsewhere');
  assert.deepEqual(core.events(), []);
  assert.deepEqual(core.replyTo(id(1)), []);
});

test('a list of a thousand peers with long nicknames and many channels is kept cut', () => {
  const core = lobby();
  const peers = Array.from({ length: 1024 }, (_, i) => ({
    id: i.toString(16).padStart(12, '0'),
    nick: `${i}`.padEnd(64 * 1024, 'x'),
    chans: Array.from({ length: 200 }, (_, c) => `n_${c}`.padEnd(300, 'c')),
  }));
  core.meshPeers(peers);
  const kept = core.snapshot().nearby_peers;
  assert.equal(kept.length, 1024);
  for (const [i, peer] of kept.entries()) {
    assert.equal(peer.id, peers[i].id);
    assert.equal(peer.nick, `${i}`.padEnd(NICK_MAX_CHARS, 'x') + '…');
    assert.equal(peer.chans.length, PEER_MAX_CHANNELS);
    assert.ok(peer.chans.every((c) => c.length === NICK_MAX_CHARS + 1 && c.endsWith('…')));
  }
});
