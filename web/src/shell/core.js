// Commands: how a page reaches the desktop shell. Inside the shell the page bridge (injected
// by the shell into its own pages) carries every call to the ipc scheme; in a plain browser
// there is no bridge and every call is refused.

function bridge() {
  return globalThis.__PEXIL_BRIDGE__;
}

// Whether the page runs inside the desktop shell.
export function isShell() {
  return Boolean(bridge());
}

// The label of the window this page runs in ("main", "notify", …), or null outside the shell.
export function currentLabel() {
  return bridge()?.label ?? null;
}

// Runs a shell command with a JSON object of arguments. Resolves with its JSON result;
// rejects with the shell's error text, a string.
export async function invoke(command, args = {}) {
  const shell = bridge();
  if (!shell) {
    throw `command ${command} needs the desktop shell`;
  }
  return shell.invoke(command, args);
}

// The bridge's event registry, for the events module.
export function eventRegistry() {
  const shell = bridge();
  if (!shell) {
    throw 'events need the desktop shell';
  }
  return shell;
}
