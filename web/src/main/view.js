// The main page's templates. The template library escapes every value it places, as text or
// as an attribute, and on each render updates only the parts whose values changed: the
// fields, the focus and the scroll position the user has stay as they are.

import { html, noChange, nothing } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import { live } from 'lit-html/directives/live.js';
import { repeat } from 'lit-html/directives/repeat.js';

import { appendRows } from './append-rows.js';

const pad = (n) => String(n).padStart(2, '0');

// A message time ("2026-01-02T03:04:05Z") as the reader's local hours and minutes; text that
// is not such a time is shown as it came.
export function shortTime(ts, zone = undefined) {
  const ms = Date.parse(ts);
  if (!/^\d{4,}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(ts) || Number.isNaN(ms)) {
    return String(ts ?? '');
  }
  const date = new Date(ms);
  return zone === 'UTC'
    ? `${pad(date.getUTCHours())}:${pad(date.getUTCMinutes())}`
    : `${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

// The channel id without its nearby prefix, as users name it.
const channelName = (id) => String(id).replace(/^n_/, '');

// The nickname field keeps what the user types; while nearby mode runs it is disabled and
// shows the nickname the core holds.
function nickField(snapshot) {
  const on = snapshot.nearby_on;
  return html`<form class="nick" data-form="start">
  <label for="nick-input">nickname</label>
  <input id="nick-input" name="nick" data-keep="nick" autocomplete="off"
    .value=${on ? live(snapshot.nick) : noChange} ?disabled=${on}>
  <button type="submit" data-action="start" ?disabled=${on}>start</button>
  <button type="button" data-action="stop" ?disabled=${!on}>stop</button>
  <span class="state" data-state=${on ? 'on' : 'off'}>${on ? 'nearby on' : 'nearby off'}</span>
</form>`;
}

function channelList(snapshot) {
  const items = snapshot.channels.map(
    (id) => html`<li><button type="button" data-action="open" data-channel=${id}
      aria-current=${id === snapshot.active ? 'true' : nothing}>#${channelName(id)}</button></li>`,
  );
  return html`<section class="channels" aria-label="nearby channels">
  <h2>channels</h2>
  <ul>${items}</ul>
  <form data-form="join">
    <input name="channel" data-keep="join" placeholder="join a channel" autocomplete="off"
      aria-label="channel to join">
    <button type="submit" data-action="join">join</button>
  </form>
</section>`;
}

// Drawn again only when the node sends another list: with a thousand peers nearby, each
// message would otherwise make a thousand rows' worth of templates.
function peerList(peers) {
  const items = peers.map(
    (peer) => html`<li class="peer" data-peer=${peer.id}><span class="peer-nick">${peer.nick}</span> <span
        class="peer-chans">${peer.chans.map((c) => `#${channelName(c)}`).join(' ')}</span></li>`,
  );
  return html`<section class="peers" aria-label="nearby peers">
  <h2>peers</h2>
  <ul>${items.length > 0 ? items : html`<li class="empty">nobody nearby yet</li>`}</ul>
</section>`;
}

function replyMarker(msg, log) {
  if (msg.reply_to === '') {
    return nothing;
  }
  const target = log.find(msg.reply_to);
  const about = target ? `${target.nick}: ${target.body.slice(0, 80)}` : 'an earlier message';
  return html`<div class="reply-marker" data-reply-to=${msg.reply_to}>↪ ${about}</div>`;
}

function messageRow(msg, log, zone) {
  return html`<div class=${msg.own ? 'msg own' : 'msg'} role="listitem" data-id=${msg.id}>
  ${replyMarker(msg, log)}<span class="msg-nick">${msg.nick}</span>
  <time class="msg-time" datetime=${msg.ts}>${shortTime(msg.ts, zone)}</time>
  <span class="msg-body">${msg.body}</span>
  <button type="button" class="msg-reply" data-action="reply" data-id=${msg.id}>reply</button>
</div>`;
}

// The open channel's lines: only those that arrived since the last render are drawn, those
// that left the log are taken away, and a reply drawn before the line it answers is drawn
// again when that line arrives.
function messageRows(log, zone) {
  return appendRows({
    key: log.channel,
    first: log.first,
    end: log.end,
    since: log.since,
    row: (msg) => messageRow(msg, log, zone),
    // Keyed by position: when a block's first rows leave, its other rows stay as they are.
    block: (rows) =>
      html`<div class="msg-block">${repeat(
        rows,
        (row) => row.position,
        (row) => row.row,
      )}</div>`,
    awaits: (msg) => (msg.reply_to !== '' && !log.find(msg.reply_to) ? msg.reply_to : ''),
  });
}

function stream(snapshot, log, zone) {
  if (snapshot.active === '') {
    return html`<section class="stream"><p class="empty">join a channel to chat nearby</p></section>`;
  }
  const replying = log.find(snapshot.reply);
  const placeholder = snapshot.nearby_on
    ? `message #${channelName(snapshot.active)}`
    : 'start nearby mode to send';
  return html`<section class="stream-pane" aria-label="messages">
  <h2>#${channelName(snapshot.active)}</h2>
  <div class="stream" data-scroll="stream" role="list">${messageRows(log, zone)}</div>
  <form class="composer" data-form="say">${
    replying
      ? html`<div class="replying">replying to ${replying.nick} <button type="button"
        data-action="reply" data-id="">cancel</button></div>`
      : nothing
  }
    <input name="line" data-keep="composer" autocomplete="off" aria-label="message"
      placeholder=${placeholder}>
    <button type="submit" data-action="say">send</button>
  </form>
</section>`;
}

function notices(snapshot) {
  return snapshot.notices.map(
    (n) => html`<p class="notice" data-level=${n.level}>${n.text}</p>`,
  );
}

// The whole view, from the core's snapshot and the open channel's log (NearbyCore#log).
// `zone` "UTC" shows times in UTC (for tests); by default the local zone.
export function mainView(snapshot, log, { zone } = {}) {
  return html`<header class="bar">${nickField(snapshot)}</header>
<div class="notices" role="status">${notices(snapshot)}</div>
<main class="layout">
  <nav class="side">${channelList(snapshot)}${guard([snapshot.nearby_peers], () =>
    peerList(snapshot.nearby_peers),
  )}</nav>
  ${stream(snapshot, log, zone)}
</main>`;
}
