// Native notifications. Inside the shell, importing this module puts the shell's
// notifications behind the page's standard web Notification interface, so pages use
// `new Notification(title, {body})` there and in a browser alike.

import { invoke, isShell } from './core.js';

export function isPermissionGranted() {
  return invoke('plugin:notification|is_permission_granted');
}

export function requestPermission() {
  return invoke('plugin:notification|request_permission');
}

// Shows a notification: {title, body?}.
export async function sendNotification({ title, body } = {}) {
  await invoke('plugin:notification|notify', { title: String(title ?? ''), body: body ?? null });
}

// The web Notification interface over the shell's commands. A shown notification fires
// "show"; one the shell could not show fires "error".
export function createNotificationClass() {
  class ShellNotification extends EventTarget {
    static permission = 'default';

    static async requestPermission(callback) {
      let permission = 'denied';
      try {
        permission = await requestPermission();
      } catch {
        // Without an answer the page is told no, as a browser would.
      }
      ShellNotification.permission = permission;
      if (typeof callback === 'function') {
        callback(permission);
      }
      return permission;
    }

    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options.body ?? '';
      this.tag = options.tag ?? '';
      this.data = options.data ?? null;
      this.onshow = null;
      this.onerror = null;
      this.onclick = null;
      this.onclose = null;
      sendNotification({ title: this.title, body: this.body }).then(
        () => this.#fire('show'),
        () => this.#fire('error'),
      );
    }

    #fire(type) {
      const event = new Event(type);
      const handler = this[`on${type}`];
      if (typeof handler === 'function') {
        handler.call(this, event);
      }
      this.dispatchEvent(event);
    }

    close() {
      this.#fire('close');
    }
  }
  return ShellNotification;
}

// Replaces the page's Notification with the shell's; nothing outside the shell.
export function installNotifications(target = globalThis) {
  if (!isShell()) {
    return false;
  }
  const ShellNotification = createNotificationClass();
  Object.defineProperty(target, 'Notification', {
    value: ShellNotification,
    writable: true,
    configurable: true,
  });
  isPermissionGranted().then(
    (granted) => {
      ShellNotification.permission = granted ? 'granted' : 'default';
    },
    () => {},
  );
  return true;
}

installNotifications();
