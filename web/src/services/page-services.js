// The main page's services around the desktop shell: opening external addresses, the
// shell's page events, dropped files and window dragging. Each takes the shell interface it
// needs as an argument, so the same code runs inside the shell and in a plain browser.

// User scripts dropped on the page are recognised by this extension.
export const SCRIPT_EXTENSION = 'lua';
// Dropped themes and scripts are read as text only below this size.
export const DROP_TEXT_LIMIT = 64 * 1024;

// Hands an address to the system's browser (inside the shell) or a new tab (in a browser).
// Empty addresses, in-page anchors and script addresses are ignored.
export async function openExternal(address, shell, doc = globalThis.document) {
  const text = String(address ?? '').trim();
  if (text === '' || text.startsWith('#') || text.toLowerCase().startsWith('javascript:')) {
    return;
  }
  if (shell?.inShell()) {
    await shell.openUrl(text);
    return;
  }
  const link = doc.createElement('a');
  link.href = text;
  link.target = '_blank';
  link.rel = 'noopener noreferrer';
  doc.body.appendChild(link);
  link.click();
  link.remove();
}

// Called once by the main page at start. Inside the shell it follows the shell's events and
// the window's full-screen state; everywhere it marks the root element for styling.
export function initPage(shell, options = {}, doc = globalThis.document) {
  const root = doc.documentElement;
  const inShell = Boolean(shell?.inShell());
  root.dataset.shell = inShell ? 'desktop' : 'browser';
  if (!inShell) {
    return;
  }
  shell.listen('open-external-link', (payload) => {
    if (typeof payload === 'string' && payload !== '') {
      openExternal(payload, shell, doc);
    }
  });
  shell.listen('menu:close-tab', () => {
    if (typeof options.onCloseTab === 'function') {
      options.onCloseTab();
    }
  });
  const followFullscreen = async () => {
    try {
      root.dataset.fullscreen = (await shell.isFullscreen()) ? 'true' : 'false';
    } catch {
      // The state is cosmetic; a failed query leaves the last known one.
    }
  };
  followFullscreen();
  doc.defaultView?.addEventListener('resize', followFullscreen);
}

function endsWithInAnyCase(name, suffix) {
  return name.toLowerCase().endsWith(suffix);
}

// What a dropped file becomes: a theme or script submitted as text, or a file transfer.
export function classifyDrop(file) {
  const name = file.name ?? '';
  const small = file.size < DROP_TEXT_LIMIT;
  if (small && (endsWithInAnyCase(name, '.pexil-theme') || endsWithInAnyCase(name, '.theme'))) {
    return { kind: 'theme' };
  }
  if (small && endsWithInAnyCase(name, `.${SCRIPT_EXTENSION}`)) {
    const stem = name.slice(0, name.length - SCRIPT_EXTENSION.length - 1);
    return { kind: 'script', name: stem.replace(/[^A-Za-z0-9_-]/g, '-') };
  }
  return { kind: 'transfer' };
}

// Takes over drag-over and drop on the document. `app` gives the page's state and actions:
// canAcceptDrop(), submit(text), sendFile(file) and notifyError(text).
export function fileDropHandler(app, doc = globalThis.document) {
  doc.addEventListener('dragover', (event) => event.preventDefault());
  doc.addEventListener('drop', async (event) => {
    event.preventDefault();
    const file = event.dataTransfer?.files?.[0];
    if (!file || !app.canAcceptDrop()) {
      return;
    }
    const drop = classifyDrop(file);
    if (drop.kind === 'theme') {
      app.submit(`/theme add\n${await file.text()}`);
    } else if (drop.kind === 'script') {
      app.submit(`/script add ${drop.name}\n${await file.text()}`);
    } else {
      try {
        await app.sendFile(file);
      } catch (error) {
        app.notifyError(error?.message || (typeof error === 'string' && error) || 'transfer failed');
      }
    }
  });
}

const NOT_A_DRAG_HANDLE = 'button, a, input, select, textarea, [role="button"]';

// A primary-button press outside interactive elements moves the window (inside the shell;
// the window has no native title bar to drag by).
export function startWindowDrag(shell, doc = globalThis.document) {
  doc.addEventListener('mousedown', (event) => {
    if (!shell?.inShell() || event.button !== 0) {
      return;
    }
    if (event.target?.closest?.(NOT_A_DRAG_HANDLE)) {
      return;
    }
    shell.startDragging();
  });
}
