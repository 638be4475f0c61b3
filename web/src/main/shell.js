// The shell as the main page's services see it, built on the page-side interface modules.
// Outside the shell every call is refused by those modules; callers check inShell() first.

import { invoke, isShell } from '../shell/core.js';
import { listen } from '../shell/event.js';
import { openUrl } from '../shell/opener.js';
import { getCurrentWindow } from '../shell/window.js';

export function createPageShell() {
  return {
    inShell: isShell,
    invoke,
    // Handlers of the page services take the payload alone.
    listen: (event, handler) => listen(event, ({ payload }) => handler(payload)),
    openUrl: (url) => openUrl(url),
    isFullscreen: () => getCurrentWindow().isFullscreen(),
    startDragging: () => getCurrentWindow().startDragging(),
  };
}
