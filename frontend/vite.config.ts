import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
  // Tests run Svelte's client runtime, so reactive state and effects behave as in the page.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
