// The main page's markup, built whole from the core's views on every change. Every value
// that comes from the user, a peer or the shell passes through escapeHtml.

import { escapeHtml as e } from '../lib/escape.js';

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

function nickField(snapshot) {
  const on = snapshot.nearby_on;
  return `<form class="nick" data-form="start">
  <label for="nick-input">nickname</label>
  <input id="nick-input" name="nick" data-keep="nick" autocomplete="off"
    value="${e(snapshot.nick)}"${on ? ' disabled' : ''}>
  <button type="submit" data-action="start"${on ? ' disabled' : ''}>start</button>
  <button type="button" data-action="stop"${on ? '' : ' disabled'}>stop</button>
  <span class="state" data-state="${on ? 'on' : 'off'}">${on ? 'nearby on' : 'nearby off'}</span>
</form>`;
}

function channelList(snapshot) {
  const items = snapshot.channels
    .map(
      (id) => `<li><button type="button" data-action="open" data-channel="${e(id)}"${
        id === snapshot.active ? ' aria-current="true"' : ''
      }>#${e(channelName(id))}</button></li>`,
    )
    .join('');
  return `<section class="channels" aria-label="nearby channels">
  <h2>channels</h2>
  <ul>${items}</ul>
  <form data-form="join">
    <input name="channel" data-keep="join" placeholder="join a channel" autocomplete="off"
      aria-label="channel to join">
    <button type="submit" data-action="join">join</button>
  </form>
</section>`;
}

function peerList(snapshot) {
  const items = snapshot.nearby_peers
    .map(
      (peer) => `<li class="peer" data-peer="${e(peer.id)}"><span class="peer-nick">${e(
        peer.nick,
      )}</span> <span class="peer-chans">${peer.chans
        .map((c) => `#${e(channelName(c))}`)
        .join(' ')}</span></li>`,
    )
    .join('');
  return `<section class="peers" aria-label="nearby peers">
  <h2>peers</h2>
  <ul>${items || '<li class="empty">nobody nearby yet</li>'}</ul>
</section>`;
}

function replyMarker(msg, byId) {
  if (msg.reply_to === '') {
    return '';
  }
  const target = byId.get(msg.reply_to);
  const about = target ? `${e(target.nick)}: ${e(target.body.slice(0, 80))}` : 'an earlier message';
  return `<div class="reply-marker" data-reply-to="${e(msg.reply_to)}">↪ ${about}</div>`;
}

function messageRow(msg, byId, zone) {
  return `<li class="msg${msg.own ? ' own' : ''}" data-id="${e(msg.id)}">
  ${replyMarker(msg, byId)}<span class="msg-nick">${e(msg.nick)}</span>
  <time class="msg-time" datetime="${e(msg.ts)}">${e(shortTime(msg.ts, zone))}</time>
  <span class="msg-body">${e(msg.body)}</span>
  <button type="button" class="msg-reply" data-action="reply" data-id="${e(msg.id)}">reply</button>
</li>`;
}

function stream(snapshot, events, zone) {
  if (snapshot.active === '') {
    return `<section class="stream"><p class="empty">join a channel to chat nearby</p></section>`;
  }
  const byId = new Map(events.map((m) => [m.id, m]));
  const replying = byId.get(snapshot.reply);
  return `<section class="stream-pane" aria-label="messages">
  <h2>#${e(channelName(snapshot.active))}</h2>
  <ol class="stream" data-scroll="stream">${events.map((m) => messageRow(m, byId, zone)).join('')}</ol>
  <form class="composer" data-form="say">${
    replying
      ? `<div class="replying">replying to ${e(replying.nick)} <button type="button"
        data-action="reply" data-id="">cancel</button></div>`
      : ''
  }
    <input name="line" data-keep="composer" autocomplete="off" aria-label="message"
      placeholder="${snapshot.nearby_on ? `message #${e(channelName(snapshot.active))}` : 'start nearby mode to send'}">
    <button type="submit" data-action="say">send</button>
  </form>
</section>`;
}

function notices(snapshot) {
  return snapshot.notices
    .map((n) => `<p class="notice" data-level="${e(n.level)}">${e(n.text)}</p>`)
    .join('');
}

// The whole view. `zone` "UTC" shows times in UTC (for tests); by default the local zone.
export function viewMarkup(snapshot, events, { zone } = {}) {
  return `<header class="bar">${nickField(snapshot)}</header>
<div class="notices" role="status">${notices(snapshot)}</div>
<main class="layout">
  <nav class="side">${channelList(snapshot)}${peerList(snapshot)}</nav>
  ${stream(snapshot, events, zone)}
</main>`;
}
