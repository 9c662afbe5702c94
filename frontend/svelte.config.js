import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
export default {
  preprocess: vitePreprocess(),
  kit: {
    // One static page for every window; the native side serves build/ from its app scheme.
    adapter: adapter({ pages: '../build', assets: '../build', fallback: undefined, precompress: false, strict: true }),
    output: { bundleStrategy: 'split' },
    // Windows load "/index.html" or "/?openFile=..."; the path never selects a route.
    router: { type: 'hash' },
  },
};
