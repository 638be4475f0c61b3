// The device-link page: a browser signed in to this chat server approves (or refuses) the
// sign-in of another client of the same user, which waits on a loopback address of its
// machine for the result. The page never sees the client's proof-key verifier; it passes the
// challenge to the server and hands `state` back unchanged.

import { escapeHtml } from './lib/escape.js';
import { isLoopbackResultAddress } from './lib/redirect.js';
import { readSession } from './lib/session.js';

export const LINK_KEYS = [
  'device_name',
  'platform',
  'redirect_uri',
  'state',
  'code_challenge',
  'code_challenge_method',
];

export const INCOMPLETE = 'this link request is incomplete';
export const SIGN_IN_FIRST = 'sign in first';
export const COULD_NOT_APPROVE = 'could not approve';
export const OFF_MACHINE = 'this link asks to send the result somewhere off this machine — refusing';
export const AUTHORIZE_PATH = '/api/auth/device-link/authorize';

/** The six keys of the page's query, each empty when missing. */
export function readLinkRequest(search) {
  const query = new URLSearchParams(search);
  return Object.fromEntries(LINK_KEYS.map((key) => [key, query.get(key) ?? '']));
}

export function isCompleteRequest(request) {
  return (
    request.redirect_uri !== '' &&
    request.code_challenge !== '' &&
    request.code_challenge_method === 'S256'
  );
}

export function platformLabel(platform) {
  return platform === 'desktop' ? 'desktop app' : 'device';
}

/** The chat server of the stored sign-in, or the page's own origin; one trailing "/" cut. */
export function chatServerBase(session, origin) {
  const base = session.server || origin;
  return base.endsWith('/') ? base.slice(0, -1) : base;
}

function hostOf(base) {
  try {
    return new URL(base).host || base;
  } catch {
    return base;
  }
}

export function authorizeBody(request) {
  return JSON.stringify({
    device_name: request.device_name,
    platform: request.platform,
    redirect_uri: request.redirect_uri,
    code_challenge: request.code_challenge,
    code_challenge_method: request.code_challenge_method,
  });
}

/**
 * Asks the chat server for a one-time code for the waiting client. Answers the reply's
 * `code` (undefined when it has none); throws an Error whose message the page shows.
 */
export async function approveLink({ base, token, request, fetchImpl = globalThis.fetch }) {
  const reply = await fetchImpl(base + AUTHORIZE_PATH, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Authorization: `Bearer ${token}`,
    },
    body: authorizeBody(request),
  });
  // A reply that is not JSON throws the browser's own parsing error here.
  const data = await reply.json();
  if (!reply.ok) {
    const error = data?.error;
    throw new Error(error === undefined || error === null || error === '' ? COULD_NOT_APPROVE : String(error));
  }
  return data?.code === undefined || data?.code === null ? undefined : String(data.code);
}

/**
 * The address that carries the result back to the waiting client: `redirect_uri` with `code`
 * or `error` first and `state` last, form-encoded; null when `redirect_uri` is not on this
 * machine.
 */
export function loopbackReturnAddress(redirectUri, result, state) {
  if (!isLoopbackResultAddress(redirectUri)) {
    return null;
  }
  const address = new URL(redirectUri);
  if (result.code !== undefined) {
    address.searchParams.set('code', result.code);
  } else if (result.error !== undefined) {
    address.searchParams.set('error', result.error);
  }
  if (state !== '') {
    address.searchParams.set('state', state);
  }
  return address.href;
}

/** Sends the browser back to the waiting client; false (and no navigation) when refused. */
export function loopbackRedirect(redirectUri, result, state, navigate) {
  const address = loopbackReturnAddress(redirectUri, result, state);
  if (address === null) {
    return false;
  }
  navigate(address);
  return true;
}

function shell(inner) {
  return `<main class="device-link"><h1>link a device</h1>${inner}</main>`;
}

function notice(text, kind) {
  return `<p class="${escapeHtml(kind)}" role="status">${escapeHtml(text)}</p>`;
}

/** Draws the page for the current address and stored sign-in and wires its buttons. */
export function startLinkPage({
  root = globalThis.document.body,
  location = globalThis.location,
  fetchImpl = globalThis.fetch,
} = {}) {
  const request = readLinkRequest(location.search);
  if (!isCompleteRequest(request)) {
    root.innerHTML = shell(notice(INCOMPLETE, 'error'));
    return;
  }
  const session = readSession();
  if (session.token === '') {
    root.innerHTML = shell(
      notice(SIGN_IN_FIRST, 'notice') +
        '<div class="actions"><button type="button" id="sign-in">sign in</button></div>',
    );
    root.querySelector('#sign-in').addEventListener('click', () => location.assign('/'));
    return;
  }

  const base = chatServerBase(session, location.origin);
  const label = platformLabel(request.platform);
  root.innerHTML = shell(
    `<p class="asking"><span class="device-label">${escapeHtml(label)}</span> ` +
      `<strong class="device-name">${escapeHtml(request.device_name || label)}</strong></p>` +
      `<p class="server">wants to sign in to <strong class="server-host">${escapeHtml(hostOf(base))}</strong></p>` +
      '<p class="error" role="alert" hidden></p>' +
      '<div class="actions">' +
      '<button type="button" id="approve">approve</button> ' +
      '<button type="button" id="deny">not me</button>' +
      '</div>',
  );
  const approveButton = root.querySelector('#approve');
  const denyButton = root.querySelector('#deny');
  const errorLine = root.querySelector('.error');
  const showError = (text) => {
    errorLine.innerHTML = escapeHtml(text);
    errorLine.hidden = false;
  };
  const navigate = (address) => location.assign(address);
  const returnResult = (result) => {
    if (!loopbackRedirect(request.redirect_uri, result, request.state, navigate)) {
      approveButton.disabled = true;
      denyButton.disabled = true;
      showError(OFF_MACHINE);
    }
  };

  approveButton.addEventListener('click', async () => {
    approveButton.disabled = true;
    denyButton.disabled = true;
    approveButton.innerHTML = escapeHtml('linking…');
    errorLine.hidden = true;
    let code;
    try {
      code = await approveLink({ base, token: session.token, request, fetchImpl });
    } catch (error) {
      showError(error?.message || COULD_NOT_APPROVE);
      approveButton.innerHTML = escapeHtml('approve');
      approveButton.disabled = false;
      denyButton.disabled = false;
      return;
    }
    returnResult(code === undefined ? {} : { code });
  });
  denyButton.addEventListener('click', () => returnResult({ error: 'denied' }));
}

if (globalThis.document) {
  startLinkPage();
}
