// Rendering by rebuilding: the whole view is replaced on every change, then what the user
// had is put back: the text of every kept field (data-keep) with its focus and selection,
// and the stream's scroll position, pinned to the bottom while it was within 60 px of it.

export const PIN_DISTANCE = 60;

function capture(root) {
  const doc = root.ownerDocument;
  const fields = new Map();
  for (const field of root.querySelectorAll('[data-keep]')) {
    fields.set(field.dataset.keep, {
      value: field.value,
      focused: doc.activeElement === field,
      start: field.selectionStart,
      end: field.selectionEnd,
    });
  }
  const stream = root.querySelector('[data-scroll="stream"]');
  const scroll = stream
    ? {
        top: stream.scrollTop,
        pinned: stream.scrollHeight - stream.scrollTop - stream.clientHeight <= PIN_DISTANCE,
      }
    : { top: 0, pinned: true };
  return { fields, scroll };
}

function restore(root, { fields, scroll }) {
  for (const field of root.querySelectorAll('[data-keep]')) {
    const kept = fields.get(field.dataset.keep);
    if (!kept) {
      continue;
    }
    // A disabled field shows what the core holds (the nickname of a running node).
    if (!field.disabled) {
      field.value = kept.value;
    }
    if (kept.focused && !field.disabled) {
      field.focus();
      if (kept.start !== null && kept.start !== undefined) {
        field.setSelectionRange(kept.start, kept.end);
      }
    }
  }
  const stream = root.querySelector('[data-scroll="stream"]');
  if (stream) {
    stream.scrollTop = scroll.pinned ? stream.scrollHeight : scroll.top;
  }
}

// A render function that draws `markup()` into `root`.
export function createRenderer(root, markup) {
  return function render() {
    const kept = capture(root);
    root.innerHTML = markup();
    restore(root, kept);
  };
}
