// A template directive for a list that grows at its end and loses entries from its front,
// such as a channel's lines. Each update draws only the entries added since the one before
// and takes away the rows of those that left, so one more line costs the same however many
// the list already holds: keyed repeat rendering over the whole list would still visit every
// entry on every update. The rows go in blocks of BLOCK_SIZE, each an element of its own,
// because a browser lays out again every sibling of a row added to one long run of rows;
// with blocks, only the first and last blocks' rows are. Another `key` (another channel) or a
// list that went back starts afresh.
//
// Only update() draws: the directive keeps child parts of its own, which render() could not.

import { noChange } from 'lit-html';
import { Directive, directive, PartType } from 'lit-html/directive.js';
import {
  clearPart,
  insertPart,
  removePart,
  setChildPartValue,
  setCommittedValue,
} from 'lit-html/directive-helpers.js';

export const BLOCK_SIZE = 100;

class AppendRows extends Directive {
  constructor(partInfo) {
    super(partInfo);
    if (partInfo.type !== PartType.CHILD) {
      throw new Error('appendRows renders child content only');
    }
    this.key = undefined;
    this.end = 0; // position after the last entry drawn
    // { part, rows, taken }: rows holds { position, entry, row, awaited } in order; taken
    // counts the rows the block ever took. A block takes BLOCK_SIZE rows in its life, also
    // when its first ones have left, so that rows leave from the front of one block and
    // arrive at the back of another.
    this.blocks = [];
    this.parts = []; // the blocks' parts, in order
    this.waiting = new Map(); // id of an entry not drawn yet -> positions of rows awaiting it
  }

  // list: { key, first, end, since(position) -> entries from `position` on, row(entry) ->
  // template, block(rows) -> template holding the rows ({ position, row } each, keyed by
  // position), awaits(entry) -> id of a later entry whose arrival changes the entry's row,
  // or '' }. Entries have positions from `first` up to `end`; those before `first` have left.
  update(part, [list]) {
    if (list.key !== this.key || list.end < this.end) {
      clearPart(part);
      this.key = list.key;
      this.end = list.first;
      this.blocks = [];
      this.parts = [];
      this.waiting.clear();
    }
    const touched = new Set();
    this.dropBefore(list.first, touched);
    if (list.end > this.end) {
      const start = Math.max(this.end, list.first);
      let position = start;
      for (const entry of list.since(start)) {
        this.add(part, list, entry, position, touched);
        position += 1;
      }
      this.end = position;
    }
    for (const block of touched) {
      setChildPartValue(block.part, list.block(block.rows));
    }
    // Recorded like the parts of an iterable, as repeat does, so that lit can take them over
    // should the directive give way to a plain list.
    setCommittedValue(part, this.parts);
    return noChange;
  }

  // Takes away the rows of entries before `first`, and what waits on their behalf.
  dropBefore(first, touched) {
    while (this.blocks.length > 0 && this.blocks[0].rows[0].position < first) {
      const block = this.blocks[0];
      const row = block.rows.shift();
      if (row.awaited) {
        const positions = this.waiting.get(row.awaited);
        positions.splice(positions.indexOf(row.position), 1);
        if (positions.length === 0) {
          this.waiting.delete(row.awaited);
        }
      }
      if (block.rows.length === 0) {
        removePart(block.part);
        this.blocks.shift();
        this.parts.shift();
        touched.delete(block);
      } else {
        touched.add(block);
      }
    }
  }

  add(part, list, entry, position, touched) {
    let block = this.blocks.at(-1);
    if (!block || block.taken === BLOCK_SIZE) {
      block = { part: insertPart(part), rows: [], taken: 0 };
      this.blocks.push(block);
      this.parts.push(block.part);
    }
    const awaited = list.awaits(entry);
    block.rows.push({ position, entry, row: list.row(entry), awaited });
    block.taken += 1;
    touched.add(block);
    if (awaited) {
      const positions = this.waiting.get(awaited);
      if (positions) {
        positions.push(position);
      } else {
        this.waiting.set(awaited, [position]);
      }
    }
    for (const waiter of this.waiting.get(entry.id) ?? []) {
      const [found, index] = this.locate(waiter);
      const row = found.rows[index];
      row.row = list.row(row.entry);
      row.awaited = '';
      touched.add(found);
    }
    this.waiting.delete(entry.id);
  }

  // The block holding the row at `position`, and the row's index in it.
  locate(position) {
    let low = 0;
    let high = this.blocks.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (this.blocks[mid].rows[0].position <= position) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    const block = this.blocks[low];
    return [block, position - block.rows[0].position];
  }
}

export const appendRows = directive(AppendRows);
