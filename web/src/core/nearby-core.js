// The client core's nearby state: the nickname, the nearby channels with their messages and
// the linked peers. Like the full core it never calls the shell: every state-changing method
// returns a list of effects ({ kind, ...fields }) that the page carries out in order, and
// the page feeds the mesh events back in.
//
// What peers send is held within the page's bounds (bounds.js): a joined channel keeps its
// newest messages, texts are kept up to what is drawn of them, and a message for a channel
// that is not joined is not kept at all.

import { BODY_MAX_CHARS, NICK_MAX_CHARS, PEER_MAX_CHANNELS } from './bounds.js';
import { ChannelLog } from './channel-log.js';
import { clip, utf8Length } from './text.js';

export const NEARBY_PREFIX = 'n_';

const changed = () => ({ kind: 'Changed' });

// A channel name as typed ("lobby", "#lobby") to its nearby id ("n_lobby").
export function nearbyChannelId(name) {
  const trimmed = String(name ?? '').trim().replace(/^#+/, '');
  if (trimmed === '') {
    return '';
  }
  return trimmed.startsWith(NEARBY_PREFIX) ? trimmed : NEARBY_PREFIX + trimmed;
}

export const isNearbyChannel = (id) => typeof id === 'string' && id.startsWith(NEARBY_PREFIX);

function parse(json) {
  try {
    return typeof json === 'string' ? JSON.parse(json) : json;
  } catch {
    return undefined;
  }
}

const text = (value) => (typeof value === 'string' ? value : '');

export class NearbyCore {
  constructor() {
    this.nick = '';
    this.on = false;
    this.nodeId = '';
    this.channels = []; // joined nearby channel ids, in joining order
    this.messages = new Map(); // joined channel id -> its ChannelLog
    // Every message kept, by id: an echo never doubles a line, and a reply finds what it
    // answers.
    this.byId = new Map();
    this.peers = [];
    this.active = '';
    this.reply = ''; // id of the message the next line answers
    this.notices = []; // { level, text }, newest last
  }

  start(nick) {
    this.nick = String(nick ?? '');
    return [{ kind: 'MeshStart', nick: this.nick }, changed()];
  }

  // The answer of mesh_start.
  started(result) {
    const started = parse(result);
    this.on = true;
    this.nodeId = text(started?.id);
    const effects = [];
    if (this.channels.length > 0) {
      effects.push({ kind: 'MeshJoin', chans: [...this.channels] });
    }
    effects.push(changed());
    return effects;
  }

  stop() {
    this.on = false;
    this.peers = [];
    return [{ kind: 'MeshStop' }, changed()];
  }

  join(name) {
    const id = nearbyChannelId(name);
    if (id === '') {
      return [];
    }
    if (!this.channels.includes(id)) {
      this.channels.push(id);
      this.messages.set(id, new ChannelLog());
    }
    this.active = id;
    const effects = this.on ? [{ kind: 'MeshJoin', chans: [...this.channels] }] : [];
    effects.push(changed());
    return effects;
  }

  open(id) {
    if (!this.channels.includes(id)) {
      return [];
    }
    this.active = id;
    return [changed()];
  }

  // A line typed in the composer. In a nearby channel it becomes a mesh message; it answers
  // the message chosen with replyTo() unless the caller names another.
  submit(line, { replyTo = this.reply } = {}) {
    const body = String(line ?? '');
    // Theme and script additions (typed, or from a dropped file) are local commands: this
    // client has neither, and their text must never go out to peers as a message.
    const local = /^\/(theme|script)(\s|$)/.exec(body);
    if (local) {
      return this.notice('error', `${local[1]}s are not available in this client`);
    }
    if (body.trim() === '' || !isNearbyChannel(this.active) || !this.on) {
      return [];
    }
    const effects = [
      { kind: 'MeshSay', chan: this.active, body, msg_kind: '', reply_to: String(replyTo ?? '') },
    ];
    if (this.reply !== '') {
      this.reply = '';
      effects.push(changed());
    }
    return effects;
  }

  // Chooses the message of the open channel that the next line answers ('' for none).
  replyTo(id) {
    const target = String(id ?? '');
    if (target !== '' && this.byId.get(target)?.chan !== this.active) {
      return [];
    }
    this.reply = target;
    return [changed()];
  }

  // A failure the user should see, such as a refused mesh command.
  notice(level, text) {
    this.notices.push({ level: String(level), text: String(text ?? '') });
    // Only the latest few stay: they are a status line, not a log.
    this.notices.splice(0, Math.max(0, this.notices.length - 5));
    return [changed()];
  }

  // The start of nearby mode was refused: the mode stays off.
  startFailed(error) {
    this.on = false;
    return this.notice('error', `nearby mode could not start: ${error}`);
  }

  meshPeers(json) {
    const list = parse(json);
    this.peers = Array.isArray(list)
      ? list
          .filter((p) => p !== null && typeof p === 'object')
          .map((p) => ({
            id: text(p?.id),
            nick: clip(text(p?.nick), NICK_MAX_CHARS),
            chans: Array.isArray(p?.chans)
              ? p.chans
                  .filter((c) => typeof c === 'string')
                  .slice(0, PEER_MAX_CHANNELS)
                  .map((c) => clip(c, NICK_MAX_CHARS))
              : [],
          }))
      : [];
    return [changed()];
  }

  // A nearby message: from a peer (origin "peer") or the local echo of our own send
  // (origin "self"). A message already shown is not added again. One for a channel that is
  // not joined still raises its alert, but is not kept: joining starts a channel afresh.
  meshMsg(json, nowMs, origin = 'peer') {
    const msg = parse(json);
    if (!msg || typeof msg.id !== 'string' || !isNearbyChannel(msg.chan)) {
      return [];
    }
    if (this.byId.has(msg.id)) {
      return [];
    }
    const entry = {
      id: msg.id,
      chan: msg.chan,
      nick: clip(text(msg.nick), NICK_MAX_CHARS),
      body: clip(text(msg.body), BODY_MAX_CHARS),
      ts: clip(text(msg.ts), NICK_MAX_CHARS),
      kind: text(msg.kind),
      reply_to: text(msg.reply_to),
      received_ms: nowMs,
      own: origin === 'self',
    };
    this.keep(entry);
    const effects = [];
    if (!entry.own) {
      effects.push({
        kind: 'Alert',
        alert: {
          id: entry.id,
          channel: entry.chan,
          nick: entry.nick,
          text: entry.body,
          is_dm: false,
          event: 'nearby',
        },
      });
    }
    effects.push(changed());
    return effects;
  }

  // Adds a message to its channel's log; those that leave the log to make room are forgotten,
  // and a reply chosen to one of them is dropped like a reply to an unknown message.
  keep(entry) {
    const log = this.messages.get(entry.chan);
    if (!log) {
      return;
    }
    const texts = [entry.id, entry.chan, entry.nick, entry.body, entry.ts, entry.kind, entry.reply_to];
    const bytes = texts.reduce((sum, t) => sum + utf8Length(t), 0);
    this.byId.set(entry.id, entry);
    for (const left of log.add(entry, bytes)) {
      this.byId.delete(left.id);
      if (left.id === this.reply) {
        this.reply = '';
      }
    }
  }

  // Frames the mesh does not interpret (nearby transfers) are not handled by this client.
  meshFrame() {
    return [];
  }

  snapshot() {
    return {
      nearby_on: this.on,
      nick: this.nick,
      node_id: this.nodeId,
      nearby_peers: this.peers,
      channels: [...this.channels],
      active: this.active,
      reply: this.reply,
      notices: [...this.notices],
    };
  }

  events(channel = this.active) {
    return this.messages.get(channel)?.since(0) ?? [];
  }

  // A channel's messages as the view reads them, without copying them all on every change:
  // the positions of the oldest kept and of the next to come, how many there are, a copy of
  // those from a position on, and a message of the channel by id. Messages are added at the
  // end and leave from the front, and never change.
  log(channel = this.active) {
    const list = this.messages.get(channel);
    return {
      channel,
      first: list?.first ?? 0,
      end: list?.end ?? 0,
      length: list?.length ?? 0,
      since: (start) => list?.since(start) ?? [],
      find: (id) => {
        const msg = this.byId.get(id);
        return msg?.chan === channel ? msg : undefined;
      },
    };
  }
}
