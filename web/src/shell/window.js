// Windows of the desktop shell: the page's own (getCurrentWindow) and the others, by label.
// Every method is one shell command; sizes and positions come back in physical pixels.

import { currentLabel, invoke } from './core.js';
import { PhysicalPosition, PhysicalSize, positionValue, sizeValue } from './dpi.js';
import { emitTo, listen, once } from './event.js';

// A monitor as the shell reports it, with PhysicalPosition and PhysicalSize members.
function monitorFrom(value) {
  if (value === null || value === undefined) {
    return null;
  }
  return {
    name: value.name,
    position: new PhysicalPosition(value.position.x, value.position.y),
    size: new PhysicalSize(value.size.width, value.size.height),
    workArea: {
      position: new PhysicalPosition(value.workArea.position.x, value.workArea.position.y),
      size: new PhysicalSize(value.workArea.size.width, value.workArea.size.height),
    },
    scaleFactor: value.scaleFactor,
  };
}

export class Window {
  constructor(label) {
    this.label = label;
  }

  command(name, args = {}) {
    return invoke(`plugin:window|${name}`, { label: this.label, ...args });
  }

  async currentMonitor() {
    return monitorFrom(await this.command('current_monitor'));
  }

  async outerPosition() {
    const { x, y } = await this.command('outer_position');
    return new PhysicalPosition(x, y);
  }

  async outerSize() {
    const { width, height } = await this.command('outer_size');
    return new PhysicalSize(width, height);
  }

  isFullscreen() {
    return this.command('is_fullscreen');
  }

  isVisible() {
    return this.command('is_visible');
  }

  async show() {
    await this.command('show');
  }

  async hide() {
    await this.command('hide');
  }

  async setFocus() {
    await this.command('set_focus');
  }

  async unminimize() {
    await this.command('unminimize');
  }

  async startDragging() {
    await this.command('start_dragging');
  }

  async setSize(size) {
    await this.command('set_size', { value: sizeValue(size) });
  }

  async setPosition(position) {
    await this.command('set_position', { value: positionValue(position) });
  }

  // Events reach every page of a window; these listen in this page.
  listen(event, handler) {
    return listen(event, handler);
  }

  once(event, handler) {
    return once(event, handler);
  }

  // Sends an event to the pages of this window.
  emit(event, payload = null) {
    return emitTo(this.label, event, payload);
  }
}

// The window of this page.
export function getCurrentWindow() {
  const label = currentLabel();
  if (label === null) {
    throw 'windows need the desktop shell';
  }
  return new Window(label);
}

export async function getAllWindows() {
  const labels = await invoke('plugin:window|get_all_windows');
  return labels.map((label) => new Window(label));
}

// The monitor of this page's window, or null.
export async function currentMonitor() {
  return getCurrentWindow().currentMonitor();
}

// The monitor that holds the point (physical pixels), or null.
export async function monitorFromPoint(x, y) {
  return monitorFrom(await invoke('plugin:window|monitor_from_point', { x, y }));
}
