// The page side of nearby mode: the effect interpreter that turns the core's effects into
// shell commands, and the mesh events fed back into the core. The shell is reached only
// through the `invoke` and `listen` functions handed in, so the same code runs under test.

export const MESH_EVENTS = ['mesh:peers', 'mesh:msg', 'mesh:frame'];

// Effects carried out without waiting for the shell. The view is drawn once those in a row
// are done, rather than after each: a thousand messages that arrive together are drawn
// once, not a thousand times.
const CARRIED_OUT_AT_ONCE = new Set(['Alert', 'Changed']);

function errorText(error) {
  if (typeof error === 'string') {
    return error;
  }
  return error?.message ?? String(error);
}

// core: the client core; invoke(command, args) and listen(event, handler({ payload })) reach
// the shell; raiseAlert(alert) shows an alert; render() draws the view again; now() gives
// the time in milliseconds; log(level, text) writes a page log line.
export function createNearby({ core, invoke, listen, raiseAlert, render, now = Date.now, log }) {
  // What each mesh event hands the core.
  const meshHandlers = {
    'mesh:peers': ({ payload }) => run(core.meshPeers(JSON.stringify(payload))),
    'mesh:msg': ({ payload }) => run(core.meshMsg(JSON.stringify(payload), now())),
    'mesh:frame': ({ payload }) => run(core.meshFrame(JSON.stringify(payload), now())),
  };
  // Event name to its subscription, pending or done. A subscription that failed is
  // forgotten and tried again at the next start; one that succeeded is never made again,
  // or its handler would run twice for every event.
  const subscriptions = new Map();
  // Effect lists are carried out one after another, each in order, also when a mesh event
  // arrives while a command of an earlier list is still waiting for the shell.
  let queue = Promise.resolve();
  let waitingLists = 0;
  // A "Changed" not drawn yet: drawn before the next command waits for the shell, or when
  // no effect list is left to carry out.
  let changed = false;

  function draw() {
    if (changed) {
      changed = false;
      render();
    }
  }

  function subscribeOnce(event) {
    if (!subscriptions.has(event)) {
      const subscribing = new Promise((done) => done(listen(event, meshHandlers[event]))).catch(
        (error) => {
          subscriptions.delete(event);
          throw error;
        },
      );
      subscriptions.set(event, subscribing);
    }
    return subscriptions.get(event);
  }

  // The first start subscribes to the three mesh events, each once for the page's lifetime.
  function subscribe() {
    return Promise.all(MESH_EVENTS.map(subscribeOnce));
  }

  async function carryOut(effect) {
    switch (effect.kind) {
      case 'MeshStart': {
        let started;
        try {
          await subscribe();
          started = await invoke('mesh_start', { nick: effect.nick });
        } catch (error) {
          return core.startFailed(errorText(error));
        }
        return core.started(JSON.stringify(started));
      }
      case 'MeshStop':
        await invoke('mesh_stop');
        return [];
      case 'MeshJoin':
        await invoke('mesh_join', { chans: effect.chans });
        return [];
      case 'MeshSay': {
        const msg = await invoke('mesh_send', {
          chan: effect.chan,
          body: effect.body,
          kind: effect.msg_kind ?? '',
          replyTo: effect.reply_to ?? '',
        });
        // A node never hears its own message over the mesh: the answer is the local echo.
        return core.meshMsg(JSON.stringify(msg), now(), 'self');
      }
      case 'MeshSendTo':
        await invoke('mesh_send_to', { peer: effect.peer, t: effect.t, d: effect.d });
        return [];
      case 'Alert':
        // Alerts queue themselves (the notify window may take a while to appear); the list
        // does not wait for one to show.
        Promise.resolve(raiseAlert(effect.alert)).catch((error) =>
          log?.('warn', `nearby: alert failed: ${errorText(error)}`),
        );
        return [];
      case 'Changed':
        changed = true;
        return [];
      default:
        log?.('warn', `nearby: no handler for effect ${effect.kind}`);
        return [];
    }
  }

  async function carryOutAll(effects) {
    for (const effect of effects ?? []) {
      if (!CARRIED_OUT_AT_ONCE.has(effect.kind)) {
        draw();
      }
      let follow;
      try {
        follow = await carryOut(effect);
      } catch (error) {
        const text = errorText(error);
        log?.('warn', `nearby: ${effect.kind} failed: ${text}`);
        follow = core.notice('error', text);
      }
      await carryOutAll(follow);
    }
  }

  // Carries out one effect list after every list handed in before it.
  function run(effects) {
    waitingLists += 1;
    const done = queue
      .then(() => carryOutAll(effects))
      .finally(() => {
        waitingLists -= 1;
        if (waitingLists === 0) {
          draw();
        }
      });
    queue = done.catch(() => {});
    return done;
  }

  return {
    run,
    start: (nick) => run(core.start(nick)),
    stop: () => run(core.stop()),
    join: (name) => run(core.join(name)),
    open: (id) => run(core.open(id)),
    submit: (line) => run(core.submit(line)),
    replyTo: (id) => run(core.replyTo(id)),
  };
}
