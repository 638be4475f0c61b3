// The notify page's address: "#a=" and the URI-encoded JSON of the alert, "&t=" and the
// URI-encoded theme name.

export const DEFAULT_THEME = 'creme';

// {alert, theme} from a location hash; a missing or unreadable alert is null.
export function readAddress(hash) {
  const params = new URLSearchParams(String(hash ?? '').replace(/^#/, ''));
  let alert = null;
  try {
    const parsed = JSON.parse(params.get('a') ?? 'null');
    alert = parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : null;
  } catch {
    alert = null;
  }
  const theme = params.get('t') || DEFAULT_THEME;
  return { alert, theme };
}
