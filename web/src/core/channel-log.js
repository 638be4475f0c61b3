// One channel's messages in arrival order, the newest up to CHANNEL_MAX_MESSAGES and
// CHANNEL_MAX_BYTES: each message added puts out the oldest ones beyond. A message keeps its
// position (how many came before it in the channel) while it stays, so that a reader that
// drew up to some position can ask for those after it and tell which ones have left.

import { CHANNEL_MAX_BYTES, CHANNEL_MAX_MESSAGES } from './bounds.js';

// Left places at the front are given back once they are this many and half of the array.
const COMPACT_AFTER = 1024;

export class ChannelLog {
  constructor() {
    this.entries = [];
    this.sizes = []; // each entry's bytes
    this.head = 0; // index in `entries` of the oldest entry kept
    this.first = 0; // position of the oldest entry kept
    this.bytes = 0;
  }

  get length() {
    return this.entries.length - this.head;
  }

  // The position the next entry takes.
  get end() {
    return this.first + this.length;
  }

  // Adds `entry` of `bytes` bytes; the entries that left to make room, oldest first.
  add(entry, bytes) {
    this.entries.push(entry);
    this.sizes.push(bytes);
    this.bytes += bytes;
    const left = [];
    while (this.length > 0 && (this.length > CHANNEL_MAX_MESSAGES || this.bytes > CHANNEL_MAX_BYTES)) {
      left.push(this.entries[this.head]);
      this.bytes -= this.sizes[this.head];
      this.entries[this.head] = undefined;
      this.head += 1;
      this.first += 1;
    }
    if (this.head >= COMPACT_AFTER && this.head * 2 >= this.entries.length) {
      this.entries = this.entries.slice(this.head);
      this.sizes = this.sizes.slice(this.head);
      this.head = 0;
    }
    return left;
  }

  // A copy of the entries kept from `position` on (from the oldest kept, if it has left).
  since(position) {
    return this.entries.slice(this.head + Math.max(0, position - this.first));
  }
}
