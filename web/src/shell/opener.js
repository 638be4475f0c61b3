// The URL opener: hands an address to the system's default handler. The shell opens mail,
// telephone and web addresses (mailto:, tel:, http:, https:) and refuses everything else.

import { invoke } from './core.js';

export async function openUrl(url, openWith) {
  await invoke('plugin:opener|open_url', { url, with: openWith ?? null });
}
