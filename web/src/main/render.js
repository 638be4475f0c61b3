// Rendering in place: the template library updates only what changed, so the fields the user
// is typing in keep their text, focus and selection without help. The one thing put back is
// the stream's place: pinned to the bottom while it was within 60 px of it before the render.

import { render as renderTemplate } from 'lit-html';

export const PIN_DISTANCE = 60;

const streamOf = (root) => root.querySelector('[data-scroll="stream"]');

function pinnedToBottom(stream) {
  return !stream || stream.scrollHeight - stream.scrollTop - stream.clientHeight <= PIN_DISTANCE;
}

// A render function that draws the template `view()` gives into `root`.
export function createRenderer(root, view) {
  return function render() {
    const pinned = pinnedToBottom(streamOf(root));
    renderTemplate(view(), root);
    const stream = streamOf(root);
    if (stream && pinned) {
      stream.scrollTop = stream.scrollHeight;
    }
  };
}
