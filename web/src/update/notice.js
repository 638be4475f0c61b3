// The update notice of the main page: tells the user about a newer release, installs it on
// request with a progress bar, and shows the outcome of the menu's update check.
//
// The page calls mountUpdateNotice(container, { invoke, listen }) with the shell's
// page-side invoke and listen functions. Everything is built with DOM calls and text
// nodes only: event payloads never become markup.

const INSTALL_COMMAND = 'install_update';

// Shows `payload` ([count, total or null]) on the progress bar; a null total makes the bar
// indeterminate.
function showProgress(bar, payload) {
  if (!Array.isArray(payload) || payload.length !== 2) {
    return;
  }
  const [count, total] = payload;
  if (typeof total === 'number' && total > 0) {
    bar.max = total;
    bar.value = Math.min(count, total);
  } else {
    bar.removeAttribute('value');
  }
}

function errorText(reason) {
  if (typeof reason === 'string') {
    return reason;
  }
  return reason?.message ?? String(reason);
}

/**
 * Builds the notice inside `container` and listens for the shell's update events.
 * Resolves with a function that stops listening and removes the notice.
 */
export async function mountUpdateNotice(container, { invoke, listen }) {
  const doc = container.ownerDocument;
  const notice = doc.createElement('section');
  notice.className = 'update-notice';
  notice.setAttribute('aria-live', 'polite');
  notice.hidden = true;

  const message = doc.createElement('p');
  message.className = 'update-notice-message';
  const button = doc.createElement('button');
  button.type = 'button';
  button.className = 'update-notice-install';
  button.textContent = 'Install and restart';
  button.hidden = true;
  const bar = doc.createElement('progress');
  bar.className = 'update-notice-progress';
  bar.hidden = true;
  const failure = doc.createElement('p');
  failure.className = 'update-notice-error';
  failure.setAttribute('role', 'alert');
  failure.hidden = true;
  const dismiss = doc.createElement('button');
  dismiss.type = 'button';
  dismiss.className = 'update-notice-dismiss';
  dismiss.textContent = 'Dismiss';

  notice.append(message, button, bar, failure, dismiss);
  container.append(notice);

  let installing = false;
  // The periodic check announces the same release every two minutes; once dismissed, a
  // version stays quiet until a newer one comes.
  let dismissedVersion = null;
  let shownVersion = null;

  function show(text, { installable = false, error = '' } = {}) {
    message.textContent = text;
    button.hidden = !installable;
    button.disabled = installing;
    failure.textContent = error;
    failure.hidden = !error;
    notice.hidden = false;
  }

  async function install() {
    if (installing) {
      return;
    }
    installing = true;
    button.disabled = true;
    failure.hidden = true;
    bar.hidden = false;
    bar.removeAttribute('value');
    try {
      // A successful installation restarts the application: the call never settles.
      await invoke(INSTALL_COMMAND);
    } catch (reason) {
      installing = false;
      bar.hidden = true;
      button.disabled = false;
      failure.textContent = `The update could not be installed: ${errorText(reason)}`;
      failure.hidden = false;
    }
  }

  button.addEventListener('click', install);
  dismiss.addEventListener('click', () => {
    notice.hidden = true;
    dismissedVersion = shownVersion;
  });

  const stops = await Promise.all([
    listen('update://available', ({ payload }) => {
      if (!installing && payload !== dismissedVersion) {
        shownVersion = payload;
        show(`Pexil ${payload} is available.`, { installable: true });
      }
    }),
    listen('update://progress', ({ payload }) => {
      if (installing) {
        showProgress(bar, payload);
      }
    }),
    listen('update://none', () => {
      if (!installing) {
        shownVersion = null;
        show('Pexil is up to date.');
      }
    }),
    listen('update://error', ({ payload }) => {
      if (!installing) {
        shownVersion = null;
        show('Checking for updates failed.', { error: errorText(payload) });
      }
    }),
  ]);

  return () => {
    for (const stop of stops) {
      stop();
    }
    notice.remove();
  };
}
