// New windows with a web view. Creating one is a shell command that answers once the window
// exists; the shell also sends the creating page "webview://created" {label} or
// "webview://error" {label, error}, for code that listens instead of holding the object.

import { invoke } from './core.js';
import { Window } from './window.js';

export const CREATED_EVENT = 'webview://created';
export const ERROR_EVENT = 'webview://error';

const EXISTING = Symbol('existing window');

export class WebviewWindow extends Window {
  #outcome;

  // Starts creating the window. Options: url (a page path such as "/notify.html" or an
  // address), width, height, x, y, title, visible, focus, decorations, transparent,
  // alwaysOnTop, skipTaskbar, resizable, shadow, fullscreen, center.
  constructor(label, options = {}) {
    super(label);
    if (options === EXISTING) {
      this.#outcome = Promise.resolve();
    } else {
      this.#outcome = invoke('plugin:webview|create_webview_window', {
        options: { ...options, label },
      });
      // A failure nobody waits for is reported through onError, not as an unhandled rejection.
      this.#outcome.catch(() => {});
    }
  }

  // Resolves with the window once it exists; rejects with the shell's error text.
  async created() {
    await this.#outcome;
    return this;
  }

  // Calls `handler` once the window exists (at once when it already does).
  onCreated(handler) {
    this.#outcome.then(() => handler(this), () => {});
  }

  // Calls `handler` with the error text when creating the window failed.
  onError(handler) {
    this.#outcome.then(() => {}, (error) => handler(error));
  }

  // The window with this label, if it exists.
  static async getByLabel(label) {
    const labels = await invoke('plugin:window|get_all_windows');
    return labels.includes(label) ? new WebviewWindow(label, EXISTING) : null;
  }
}
