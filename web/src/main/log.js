// Page log lines: into the native log through js_log inside the shell, to the console in a
// browser. The outcome of js_log is ignored.

export function createPageLog({ inShell, invoke, console: out = globalThis.console }) {
  return function log(level, message) {
    const text = String(message);
    if (inShell()) {
      invoke('js_log', { level, message: text }).catch(() => {});
    } else {
      (out[level] ?? out.log).call(out, text);
    }
  };
}
