import assert from 'node:assert/strict';
import { test } from 'node:test';

import { NearbyCore } from '../src/core/nearby-core.js';
import { createNearby } from '../src/main/nearby.js';

const NOW = 1_765_000_000_000;

// A shell that records every call, answers the mesh commands like a node with no peers, and
// delivers events to the page's listeners on request.
function fakeShell({ fail = {} } = {}) {
  const calls = [];
  const listeners = new Map();
  let sent = 0;
  return {
    calls,
    listens: [],
    async invoke(command, args = {}) {
      calls.push([command, args]);
      if (fail[command]) {
        throw fail[command];
      }
      switch (command) {
        case 'mesh_start':
          return { id: '0123456789ab' };
        case 'mesh_send':
          sent += 1;
          return {
            id: `n_00000000000${sent}`,
            chan: args.chan,
            nick: 'ann',
            body: args.body,
            ts: '2026-12-12T10:00:00Z',
            kind: args.kind,
            reply_to: args.replyTo,
          };
        default:
          return null;
      }
    },
    async listen(event, handler) {
      this.listens.push(event);
      calls.push(['listen', event]);
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => {};
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) {
        handler({ event, id: 1, payload });
      }
    },
  };
}

function setUp(options) {
  const shell = fakeShell(options);
  const core = new NearbyCore();
  const alerts = [];
  const logs = [];
  let renders = 0;
  const nearby = createNearby({
    core,
    invoke: (c, a) => shell.invoke(c, a),
    listen: (e, h) => shell.listen(e, h),
    raiseAlert: (alert) => alerts.push(alert),
    render: () => (renders += 1),
    now: () => NOW,
    log: (level, text) => logs.push([level, text]),
  });
  return { shell, core, nearby, alerts, logs, renders: () => renders };
}

const commands = (shell) => shell.calls.filter(([c]) => c !== 'listen');

test('the first start subscribes to the three mesh events before mesh_start; later starts do not', async () => {
  const { shell, core, nearby } = setUp();
  await nearby.join('lobby');
  await nearby.start('ann');
  assert.deepEqual(shell.calls, [
    ['listen', 'mesh:peers'],
    ['listen', 'mesh:msg'],
    ['listen', 'mesh:frame'],
    ['mesh_start', { nick: 'ann' }],
    ['mesh_join', { chans: ['n_lobby'] }],
  ]);
  assert.equal(core.snapshot().nearby_on, true);
  assert.equal(core.snapshot().node_id, '0123456789ab');

  await nearby.stop();
  await nearby.start('ann');
  assert.deepEqual(shell.listens, ['mesh:peers', 'mesh:msg', 'mesh:frame']);
  assert.deepEqual(
    commands(shell).slice(2).map(([c]) => c),
    ['mesh_stop', 'mesh_start', 'mesh_join'],
  );
});

test('mesh commands carry the argument keys the shell reads', async () => {
  const { shell, core, nearby } = setUp();
  await nearby.start('ann');
  await nearby.join('#games');
  await nearby.run(core.submit('hi there', { replyTo: 'n_aaaaaaaaaaaa' }));
  await nearby.run([{ kind: 'MeshSendTo', peer: 'p1', t: 'file.offer', d: { b: 1, a: 2 } }]);
  await nearby.stop();
  assert.deepEqual(commands(shell), [
    ['mesh_start', { nick: 'ann' }],
    ['mesh_join', { chans: ['n_games'] }],
    ['mesh_send', { chan: 'n_games', body: 'hi there', kind: '', replyTo: 'n_aaaaaaaaaaaa' }],
    ['mesh_send_to', { peer: 'p1', t: 'file.offer', d: { b: 1, a: 2 } }],
    ['mesh_stop', {}],
  ]);
});

test('the Msg that mesh_send answers is shown once as the own echo, without an alert', async () => {
  const { core, nearby, alerts, renders } = setUp();
  await nearby.start('ann');
  await nearby.join('lobby');
  const before = renders();
  await nearby.submit('hello');
  const shown = core.events();
  assert.equal(shown.length, 1);
  assert.deepEqual(
    [shown[0].nick, shown[0].body, shown[0].ts, shown[0].own, shown[0].received_ms],
    ['ann', 'hello', '2026-12-12T10:00:00Z', true, NOW],
  );
  assert.deepEqual(alerts, []);
  assert.ok(renders() > before, 'the echo is drawn');
});

test('mesh events reach the core as JSON text and their effects are carried out', async () => {
  const { shell, core, nearby, alerts, renders } = setUp();
  await nearby.start('ann');
  await nearby.join('lobby');
  const peers = [{ id: 'p1', nick: '<b>bob</b>', chans: ['n_lobby'] }];
  shell.emit('mesh:peers', peers);
  const msg = {
    id: 'n_0a0b0c0d0e0f',
    chan: 'n_lobby',
    nick: 'bob',
    body: 'hi ann',
    ts: '2026-12-12T10:00:01Z',
    kind: '',
    reply_to: '',
  };
  shell.emit('mesh:msg', msg);
  shell.emit('mesh:msg', msg);
  await nearby.run([]);
  const before = renders();
  shell.emit('mesh:frame', { from: 'p1', nick: 'bob', t: 'file.offer', d: null });
  await nearby.run([]);
  assert.deepEqual(core.snapshot().nearby_peers, peers);
  assert.deepEqual(
    core.events().map((m) => [m.id, m.nick, m.own, m.received_ms]),
    [['n_0a0b0c0d0e0f', 'bob', false, NOW]],
  );
  assert.deepEqual(alerts, [
    {
      id: 'n_0a0b0c0d0e0f',
      channel: 'n_lobby',
      nick: 'bob',
      text: 'hi ann',
      is_dm: false,
      event: 'nearby',
    },
  ]);
  assert.equal(renders(), before, 'a frame this client does not handle changes nothing');
  // The page answers no event.
  assert.deepEqual(
    commands(shell).map(([c]) => c),
    ['mesh_start', 'mesh_join'],
  );
});

test('the effects of an event that arrives while a send waits for the shell come after the send', async () => {
  const { shell, nearby, alerts } = setUp();
  await nearby.start('ann');
  await nearby.join('lobby');
  const order = [];
  const answer = shell.invoke.bind(shell);
  shell.invoke = async (command, args) => {
    const result = await answer(command, args);
    order.push(`${command} answered with ${alerts.length} alerts raised`);
    return result;
  };
  const sending = nearby.submit('first');
  shell.emit('mesh:msg', {
    id: 'n_ffffffffffff',
    chan: 'n_lobby',
    nick: 'bob',
    body: 'second',
    ts: '2026-12-12T10:00:02Z',
  });
  await sending;
  await nearby.run([]);
  assert.deepEqual(order, ['mesh_send answered with 0 alerts raised']);
  assert.equal(alerts.length, 1);
});

test('refused commands become error notices and the rest of the list still runs', async () => {
  const cases = [
    {
      fail: { mesh_start: 'address in use (os error 98)' },
      act: (n) => n.start('ann'),
      notice: 'nearby mode could not start: address in use (os error 98)',
      on: false,
    },
    {
      fail: { mesh_send: 'nearby mode is not running' },
      act: async (n) => {
        await n.start('ann');
        await n.join('lobby');
        await n.submit('lost');
      },
      notice: 'nearby mode is not running',
      on: true,
    },
    {
      fail: { listen: 'events need the desktop shell' },
      act: (n) => n.start('ann'),
      notice: 'nearby mode could not start: events need the desktop shell',
      on: false,
    },
  ];
  for (const { fail, act, notice, on } of cases) {
    const { shell, core, nearby, renders } = setUp({ fail });
    if (fail.listen) {
      shell.listen = async () => {
        throw fail.listen;
      };
    }
    await act(nearby);
    const snapshot = core.snapshot();
    assert.deepEqual(snapshot.notices.at(-1), { level: 'error', text: notice }, notice);
    assert.equal(snapshot.nearby_on, on, notice);
    assert.ok(renders() > 0, notice);
    assert.deepEqual(core.events(), [], notice);
  }
});

test('a start that failed to subscribe subscribes at the next start', async () => {
  const { shell, nearby, core } = setUp();
  const realListen = shell.listen.bind(shell);
  let refuse = true;
  shell.listen = async (event, handler) => {
    if (refuse) {
      throw 'not yet';
    }
    return realListen(event, handler);
  };
  await nearby.start('ann');
  assert.equal(core.snapshot().nearby_on, false);
  refuse = false;
  await nearby.start('ann');
  assert.equal(core.snapshot().nearby_on, true);
  assert.deepEqual(shell.listens, ['mesh:peers', 'mesh:msg', 'mesh:frame']);
});

test('a start whose subscriptions partly failed retries only the failed ones', async () => {
  const { shell, core, nearby } = setUp();
  const realListen = shell.listen.bind(shell);
  const refused = new Set(['mesh:msg']);
  shell.listen = async (event, handler) => {
    if (refused.has(event)) {
      throw `cannot listen to ${event}`;
    }
    return realListen(event, handler);
  };
  const peersCalls = [];
  const meshPeers = core.meshPeers.bind(core);
  core.meshPeers = (json) => {
    peersCalls.push(json);
    return meshPeers(json);
  };

  await nearby.start('ann');
  assert.equal(core.snapshot().nearby_on, false);
  refused.clear();
  await nearby.start('ann');
  await nearby.start('ann');
  assert.equal(core.snapshot().nearby_on, true);
  assert.deepEqual(shell.listens, ['mesh:peers', 'mesh:frame', 'mesh:msg']);

  // Every event reaches the page's handler once.
  shell.emit('mesh:peers', [{ id: 'p1', nick: 'bob', chans: [] }]);
  await nearby.run([]);
  assert.equal(peersCalls.length, 1);
});

test('messages that arrive together are drawn once; a change is drawn before a command waits', async () => {
  const { shell, nearby, renders } = setUp();
  await nearby.start('ann');
  await nearby.join('lobby');
  const before = renders();
  for (let i = 0; i < 100; i += 1) {
    shell.emit('mesh:msg', { id: `n_${i}`, chan: 'n_lobby', nick: 'bob', body: `${i}`, ts: 't' });
  }
  await nearby.run([]);
  assert.equal(renders(), before + 1);

  const order = [];
  const answer = shell.invoke.bind(shell);
  shell.invoke = async (command, args) => {
    order.push(`${command} after ${renders() - before} renders`);
    return answer(command, args);
  };
  await nearby.run([{ kind: 'Changed' }, { kind: 'MeshJoin', chans: ['n_lobby'] }, { kind: 'Changed' }]);
  assert.deepEqual(order, ['mesh_join after 2 renders']);
  assert.equal(renders(), before + 3);
});
