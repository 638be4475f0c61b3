// The `shell` object that the page services take (initPage, openExternal, startWindowDrag),
// built from the page-side interface modules of the desktop shell. Every member looks for
// the shell's bridge when it is called, so one adapter serves inside the shell and in a
// plain browser alike.

import { isShell } from '../shell/core.js';
import { listen } from '../shell/event.js';
import { openUrl } from '../shell/opener.js';
import { getCurrentWindow } from '../shell/window.js';

export function createShellAdapter() {
  return {
    // True only when the shell's bridge is present in this page.
    inShell: () => isShell(),
    // Calls `callback` with the payload of every `event`. Resolves with a function that stops
    // listening; a listener the shell refuses resolves with one that does nothing, since the
    // page services report no failure of their own.
    listen: (event, callback) =>
      listen(event, (message) => callback(message.payload)).catch(() => () => {}),
    // Hands the address to the URL opener; its failure reaches the caller.
    openUrl: (url) => openUrl(url),
    isFullscreen: () => getCurrentWindow().isFullscreen(),
    // Moving the window is best effort: a refused drag leaves the window where it is.
    startDragging: () => getCurrentWindow().startDragging().catch(() => {}),
  };
}
