// A stand-in of the desktop shell's page bridge for the alert tests: it records every
// command, keeps windows by label and answers the window commands the way the shell does.

export function installFakeShell({
  label = 'main',
  windows = ['main'],
  monitor = { x: 0, y: 0, width: 1920, height: 1080, scale: 1 },
  mainPosition = { x: 100, y: 50 },
  mainSize = { width: 1200, height: 800 },
  createError = null,
  createReports = true,
  convertError = null,
} = {}) {
  const shell = {
    calls: [],
    windows: new Set(windows),
    handlers: new Map(),
    pending: [],
  };
  const fire = (event, payload) => {
    for (const [key, handler] of shell.handlers) {
      if (key.startsWith(`${event}#`)) {
        handler({ event, id: 0, payload });
      }
    }
  };
  const monitorValue = {
    name: 'screen',
    position: { x: monitor.x, y: monitor.y },
    size: { width: monitor.width, height: monitor.height },
    workArea: { position: { x: monitor.x, y: monitor.y }, size: { width: monitor.width, height: monitor.height } },
    scaleFactor: monitor.scale,
  };
  let nextId = 1;
  const answers = {
    'plugin:window|get_all_windows': () => [...shell.windows],
    'plugin:event|listen': () => nextId++,
    'plugin:event|unlisten': () => null,
    'plugin:window|outer_position': () => mainPosition,
    'plugin:window|outer_size': () => mainSize,
    'plugin:window|monitor_from_point': () => monitorValue,
    'plugin:window|current_monitor': () => monitorValue,
    'plugin:window|set_position': () => null,
    'plugin:window|show': () => null,
    'plugin:event|emit_to': () => null,
    js_log: () => null,
    convert_notify_to_panel: () => {
      if (convertError) {
        throw convertError;
      }
      return null;
    },
    'plugin:webview|create_webview_window': (args) => {
      const created = args.options.label;
      if (createError) {
        queueMicrotask(() => fire('webview://error', { label: created, error: createError }));
        throw createError;
      }
      if (!createReports) {
        return new Promise(() => {});
      }
      shell.windows.add(created);
      queueMicrotask(() => fire('webview://created', { label: created }));
      return null;
    },
  };
  globalThis.__PEXIL_BRIDGE__ = {
    label,
    async invoke(command, args) {
      shell.calls.push({ command, args });
      const answer = answers[command];
      if (!answer) {
        throw `no such command ${command}`;
      }
      return answer(args);
    },
    register(event, id, handler) {
      shell.handlers.set(`${event}#${id}`, handler);
    },
    unregister(event, id) {
      shell.handlers.delete(`${event}#${id}`);
    },
  };
  shell.fire = fire;
  // The commands without the event registrations, as "name" or "name label".
  shell.steps = () =>
    shell.calls
      .filter(({ command }) => !command.startsWith('plugin:event|listen') && !command.startsWith('plugin:event|unlisten'))
      .map(({ command, args }) => (args?.label ? `${command} ${args.label}` : command));
  return shell;
}

export function removeFakeShell() {
  delete globalThis.__PEXIL_BRIDGE__;
}
