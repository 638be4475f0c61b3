// A template directive for a list that only grows at its end, such as a channel's messages.
// Each update renders only the entries added since the one before, so showing one more line
// costs the same however many lines the list already holds; keyed repeat rendering would
// still visit every entry on every update. Another `key` (another channel) or a shorter
// list starts afresh.

import { noChange } from 'lit-html';
import { Directive, directive, PartType } from 'lit-html/directive.js';
import { clearPart, insertPart, setChildPartValue, setCommittedValue } from 'lit-html/directive-helpers.js';

class AppendRows extends Directive {
  constructor(partInfo) {
    super(partInfo);
    if (partInfo.type !== PartType.CHILD) {
      throw new Error('appendRows renders child content only');
    }
    this.key = undefined;
    this.rows = []; // one child part per entry shown, in list order
    this.entries = [];
    this.waiting = new Map(); // id of an entry not shown yet -> indexes of the rows awaiting it
  }

  render(list) {
    return list.since(0).map(list.row);
  }

  // list: { key, length, since(start) -> entries from `start` on, row(entry) -> template,
  // awaits(entry) -> id of a later entry whose arrival changes the entry's row, or '' }.
  update(part, [list]) {
    if (list.key !== this.key || list.length < this.rows.length) {
      clearPart(part);
      this.key = list.key;
      this.rows = [];
      this.entries = [];
      this.waiting.clear();
    }
    if (list.length > this.rows.length) {
      for (const entry of list.since(this.rows.length)) {
        this.append(part, list, entry);
      }
    }
    // Recorded like the parts of an iterable, as repeat does, so that lit can take them over
    // should the directive give way to a plain list.
    setCommittedValue(part, this.rows);
    return noChange;
  }

  append(part, list, entry) {
    const index = this.rows.length;
    const row = insertPart(part);
    setChildPartValue(row, list.row(entry));
    this.rows.push(row);
    this.entries.push(entry);
    const awaited = list.awaits(entry);
    if (awaited) {
      this.waiting.set(awaited, [...(this.waiting.get(awaited) ?? []), index]);
    }
    const waiters = this.waiting.get(entry.id);
    if (waiters) {
      this.waiting.delete(entry.id);
      for (const waiter of waiters) {
        setChildPartValue(this.rows[waiter], list.row(this.entries[waiter]));
      }
    }
  }
}

export const appendRows = directive(AppendRows);
