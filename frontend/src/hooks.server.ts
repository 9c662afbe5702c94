import type { Handle } from '@sveltejs/kit';

// The one page is built as a static shell. It lists no module preloads: the engine fetches a
// preloaded module a second time when the page imports it (responses of the app's own scheme
// are not kept in its memory cache), so each of the start-up modules was requested twice.
export const handle: Handle = ({ event, resolve }) => resolve(event, { preload: () => false });
