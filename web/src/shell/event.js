// Events between the shell and its pages. The shell delivers every event to the pages of its
// target; listeners are kept in the page's bridge, and the shell only hands out their ids.
// A handler receives {event, id, payload}.

import { eventRegistry, invoke } from './core.js';

// Calls `handler` for every `event` that reaches this page. Resolves with a function that
// stops listening.
export async function listen(event, handler) {
  const registry = eventRegistry();
  const id = await invoke('plugin:event|listen', { event });
  registry.register(event, id, handler);
  return () => unlisten(event, id);
}

// Like listen, for the next event only.
export async function once(event, handler) {
  let done = false;
  const stop = await listen(event, (message) => {
    if (done) {
      return;
    }
    done = true;
    stop();
    handler(message);
  });
  return stop;
}

// Stops the listener with this id. Its handler is dropped at once, before the shell answers.
export async function unlisten(event, id) {
  eventRegistry().unregister(event, id);
  await invoke('plugin:event|unlisten', { event, eventId: id });
}

// Sends the event to every page of the application.
export async function emit(event, payload = null) {
  await invoke('plugin:event|emit', { event, payload });
}

// Sends the event to the pages of the window labelled `target`.
export async function emitTo(target, event, payload = null) {
  await invoke('plugin:event|emit_to', { target, event, payload });
}
