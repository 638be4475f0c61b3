// A template directive for a list that only grows at its end, such as a channel's lines.
// Each update draws only the entries added since the one before, so one more line costs the
// same however many the list already holds: keyed repeat rendering would still visit every
// entry on every update. The rows go in blocks of BLOCK_SIZE, each an element of its own,
// because a browser lays out again every sibling of a row added to one long run of rows;
// with blocks, only the last block's rows are. Another `key` (another channel) or a shorter
// list starts afresh.
//
// Only update() draws: the directive keeps child parts of its own, which render() could not.

import { noChange } from 'lit-html';
import { Directive, directive, PartType } from 'lit-html/directive.js';
import { clearPart, insertPart, setChildPartValue, setCommittedValue } from 'lit-html/directive-helpers.js';

export const BLOCK_SIZE = 100;

class AppendRows extends Directive {
  constructor(partInfo) {
    super(partInfo);
    if (partInfo.type !== PartType.CHILD) {
      throw new Error('appendRows renders child content only');
    }
    this.key = undefined;
    this.count = 0; // entries drawn
    this.blocks = []; // { part, entries, rows }: rows holds each entry's template
    this.parts = []; // the blocks' parts, in order
    this.waiting = new Map(); // id of an entry not drawn yet -> [{ block, index }] awaiting it
  }

  // list: { key, length, since(start) -> entries from `start` on, row(entry) -> template,
  // block(rows) -> template holding the rows, awaits(entry) -> id of a later entry whose
  // arrival changes the entry's row, or '' }.
  update(part, [list]) {
    if (list.key !== this.key || list.length < this.count) {
      clearPart(part);
      this.key = list.key;
      this.count = 0;
      this.blocks = [];
      this.parts = [];
      this.waiting.clear();
    }
    const touched = new Set();
    if (list.length > this.count) {
      for (const entry of list.since(this.count)) {
        this.add(part, list, entry, touched);
      }
    }
    for (const block of touched) {
      setChildPartValue(block.part, list.block(block.rows));
    }
    // Recorded like the parts of an iterable, as repeat does, so that lit can take them over
    // should the directive give way to a plain list.
    setCommittedValue(part, this.parts);
    return noChange;
  }

  add(part, list, entry, touched) {
    let block = this.blocks.at(-1);
    if (!block || block.rows.length === BLOCK_SIZE) {
      block = { part: insertPart(part), entries: [], rows: [] };
      this.blocks.push(block);
      this.parts.push(block.part);
    }
    const index = block.rows.length;
    block.entries.push(entry);
    block.rows.push(list.row(entry));
    touched.add(block);
    this.count += 1;
    const awaited = list.awaits(entry);
    if (awaited) {
      this.waiting.set(awaited, [...(this.waiting.get(awaited) ?? []), { block, index }]);
    }
    for (const waiter of this.waiting.get(entry.id) ?? []) {
      waiter.block.rows[waiter.index] = list.row(waiter.block.entries[waiter.index]);
      touched.add(waiter.block);
    }
    this.waiting.delete(entry.id);
  }
}

export const appendRows = directive(AppendRows);
