import { afterEach, describe, expect, it, vi } from 'vitest';
import { BY_ADDRESS_FROM, HEAD_BYTES, readMarkdownFile } from './index';

const text = '# Title\n\n' + 'word '.repeat(2000) + '\n\nrest\n';

/**
 * A bridge whose read command answers by address (with `head` when given) and a local-file
 * scheme serving `text`; every step is logged in order.
 */
function fakeNative(head: string | undefined, log: string[]) {
  (globalThis as Record<string, unknown>).__NORVA_INTERNALS__ = {
    label: 'main',
    invokeKey: 'k',
    automation: false,
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      log.push(`${cmd} ${args.by_address_from} ${args.head_bytes}`);
      return JSON.stringify({ ok: head === undefined ? { by_address: true } : { by_address: true, head } });
    },
    addListener: () => 0,
    removeListener: () => {},
  };
  vi.stubGlobal('fetch', async () => {
    log.push('fetch');
    return new Response(new TextEncoder().encode(text));
  });
}

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__NORVA_INTERNALS__;
  vi.unstubAllGlobals();
});

describe('a Markdown file read by address', () => {
  it.each([
    ['its start comes with the reply and is taken: the rest loads once the page has shown it', text.slice(0, 5000), true, ['start 5000', 'shown', 'fetch']],
    ['its start comes with the reply but is not taken: the starts decoded are offered', text.slice(0, 50), false, ['start 50', 'fetch', `start ${text.length}`]],
    ['no start comes with the reply: the starts decoded are offered', undefined, false, ['fetch', `start ${text.length}`]],
  ])('%s', async (_name, head, takes, steps) => {
    const log: string[] = [];
    fakeNative(head, log);
    const read = await readMarkdownFile(
      '/d/big.md',
      (start) => {
        log.push(`start ${start.length}`);
        return takes;
      },
      async () => void log.push('shown'),
    );
    expect(read.text).toBe(text);
    expect(log).toEqual([`read_markdown_file ${BY_ADDRESS_FROM} ${HEAD_BYTES}`, ...steps]);
  });
});
