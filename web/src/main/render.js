// Rendering in place: the template library updates only what changed, so the fields the user
// is typing in keep their text, focus and selection without help. The one thing put back is
// the stream's place: pinned to the bottom while it was within 60 px of it before the render;
// otherwise the lines being read stay where they were when older lines leave the top.

import { render as renderTemplate } from 'lit-html';

export const PIN_DISTANCE = 60;

const streamOf = (root) => root.querySelector('[data-scroll="stream"]');

function pinnedToBottom(stream) {
  return !stream || stream.scrollHeight - stream.scrollTop - stream.clientHeight <= PIN_DISTANCE;
}

// The stream's last row: rows leave only from the front, so it stays while the reader reads.
const lastRow = (stream) => stream.lastElementChild?.lastElementChild ?? null;

// Where `row` is in the stream's content, however far the stream is scrolled.
const placeIn = (stream, row) =>
  row.getBoundingClientRect().top - stream.getBoundingClientRect().top + stream.scrollTop;

// A render function that draws the template `view()` gives into `root`.
export function createRenderer(root, view) {
  return function render() {
    const before = streamOf(root);
    const pinned = pinnedToBottom(before);
    const anchor = pinned ? null : lastRow(before);
    const anchorPlace = anchor && placeIn(before, anchor);
    const top = before?.scrollTop;
    renderTemplate(view(), root);
    const stream = streamOf(root);
    if (stream && pinned) {
      stream.scrollTop = stream.scrollHeight;
    } else if (anchor?.isConnected && stream === before) {
      const moved = placeIn(stream, anchor) - anchorPlace;
      if (moved !== 0) {
        stream.scrollTop = top + moved;
      }
    }
  };
}
