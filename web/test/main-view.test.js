import assert from 'node:assert/strict';
import { test } from 'node:test';

import { NearbyCore } from '../src/core/nearby-core.js';
import { shortTime, viewMarkup } from '../src/main/view.js';

const HOSTILE = `<img src=x onerror="alert('x')">&`;
const ESCAPED = '&lt;img src=x onerror=&quot;alert(&#39;x&#39;)&quot;&gt;&amp;';

function coreWithTraffic(nick) {
  const core = new NearbyCore();
  core.start(nick);
  core.started({ id: 'abc' });
  core.join(`lobby${HOSTILE}`);
  const chan = core.snapshot().active;
  core.meshPeers([{ id: `p${HOSTILE}`, nick: HOSTILE, chans: [chan] }]);
  core.meshMsg({ id: 'n_1', chan, nick: HOSTILE, body: HOSTILE, ts: '2026-12-12T09:05:07Z' }, 1);
  core.meshMsg(
    { id: 'n_2', chan, nick, body: 'answer', ts: '2026-12-12T09:06:00Z', reply_to: 'n_1' },
    2,
    'self',
  );
  core.notice('error', HOSTILE);
  return core;
}

test('every value from users, peers and the shell is escaped in the markup', () => {
  const core = coreWithTraffic(HOSTILE);
  const html = viewMarkup(core.snapshot(), core.events(), { zone: 'UTC' });
  assert.equal(html.includes('<img'), false);
  assert.equal(html.includes(`onerror="`), false);
  // The nickname field, the peer, its channel, the channel list, both messages' nicknames,
  // the body, the reply marker and the notice.
  const count = html.split(ESCAPED).length - 1;
  assert.ok(count >= 9, `escaped ${count} times:\n${html}`);
});

test('a message row shows its nickname, time, body and reply marker', () => {
  const core = coreWithTraffic('ann');
  const html = viewMarkup(core.snapshot(), core.events(), { zone: 'UTC' });
  assert.match(html, /<time class="msg-time" datetime="2026-12-12T09:05:07Z">09:05<\/time>/);
  const own = html.slice(html.indexOf('data-id="n_2"'));
  assert.match(own, /<span class="msg-nick">ann<\/span>/);
  assert.match(html, /class="msg own" data-id="n_2">\s*<div class="reply-marker" data-reply-to="n_1">↪ /);
  assert.match(html, /<span class="msg-body">answer<\/span>/);
});

test('the controls follow the state of nearby mode', () => {
  const core = new NearbyCore();
  let html = viewMarkup(core.snapshot(), core.events());
  assert.match(html, /data-action="start">start/);
  assert.match(html, /data-action="stop" disabled/);
  assert.match(html, /join a channel to chat nearby/);
  core.start('ann');
  core.started({ id: 'a' });
  core.join('lobby');
  html = viewMarkup(core.snapshot(), core.events());
  assert.match(html, /data-action="start" disabled/);
  assert.match(html, /data-action="stop">stop/);
  assert.match(html, /aria-current="true">#lobby</);
  assert.match(html, /data-keep="composer"/);
  assert.match(html, /nobody nearby yet/);
});

test('message times show hours and minutes; other text shows as it came', () => {
  const cases = [
    ['2026-12-12T23:59:59Z', '23:59'],
    ['1970-01-01T00:00:00Z', '00:00'],
    ['yesterday', 'yesterday'],
    ['2026-12-12 10:00', '2026-12-12 10:00'],
  ];
  for (const [ts, shown] of cases) {
    assert.equal(shortTime(ts, 'UTC'), shown, ts);
  }
});
