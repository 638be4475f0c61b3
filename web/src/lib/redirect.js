// Guards for addresses that a page is asked to send the browser to.

// Every character of the Unicode category Cc: C0, DEL and C1.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/**
 * A path on this site: begins with "/", whose second character is neither "/" nor "\"
 * (either would make it an address on another host), with no ".." and no control character.
 */
export function isSameSitePath(path) {
  return (
    typeof path === 'string' &&
    path.startsWith('/') &&
    path[1] !== '/' &&
    path[1] !== '\\' &&
    !path.includes('..') &&
    !CONTROL.test(path)
  );
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', '[::1]', '::1']);

/**
 * An address on this machine where a native program waits for a result: an absolute
 * "http:" URL on 127.0.0.1 or ::1 with a non-empty path and no ".." anywhere in its text.
 */
export function isLoopbackResultAddress(address) {
  if (typeof address !== 'string' || address.includes('..')) {
    return false;
  }
  let url;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  return url.protocol === 'http:' && LOOPBACK_HOSTS.has(url.hostname) && url.pathname !== '';
}
