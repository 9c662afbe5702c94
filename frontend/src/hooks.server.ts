import type { Handle } from '@sveltejs/kit';

// The one page is built as a static shell. It lists no module preloads: the engine fetched a
// preloaded module a second time when the page imported it, so each of the start-up modules
// was requested from the app's scheme twice.
export const handle: Handle = ({ event, resolve }) => resolve(event, { preload: () => false });
