// The stored sign-in of this browser ("pexil.session": token and server) and the cookie
// pexil_in that tells the chat server's web host a signed-in browser is here.

export const SESSION_KEY = 'pexil.session';
export const SIGNED_IN_COOKIE = 'pexil_in';

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    // Storage can be switched off, and then merely touching it throws.
    return null;
  }
}

/** The stored `Session`, with empty strings for whatever is missing or unreadable. */
export function readSession() {
  let record = null;
  try {
    record = JSON.parse(storage()?.getItem(SESSION_KEY) ?? 'null');
  } catch {
    record = null;
  }
  const text = (value) => (typeof value === 'string' ? value : '');
  return {
    token: text(record?.token),
    server: text(record?.server),
  };
}

/** Stores the sign-in. */
export function writeSession({ token, server }) {
  storage()?.setItem(SESSION_KEY, JSON.stringify({ token, server }));
}

/** Forgets the sign-in. */
export function eraseSession() {
  try {
    storage()?.removeItem(SESSION_KEY);
  } catch {
    // Nothing stored that could be erased.
  }
}

function cookieAttributes() {
  const secure = globalThis.location?.protocol === 'https:' ? '; Secure' : '';
  return `; Path=/; SameSite=Lax${secure}`;
}

/** Marks this browser as signed in. */
export function setSignedInCookie() {
  if (globalThis.document) {
    globalThis.document.cookie = `${SIGNED_IN_COOKIE}=1${cookieAttributes()}`;
  }
}

/** Removes the mark. */
export function clearSignedInCookie() {
  if (globalThis.document) {
    globalThis.document.cookie = `${SIGNED_IN_COOKIE}=; Max-Age=0${cookieAttributes()}`;
  }
}
