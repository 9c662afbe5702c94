import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FEEDBACK_FAILED, FEEDBACK_OK, FeedbackState } from './feedback.svelte';

function form(answer: (init: RequestInit) => Promise<Response>) {
  const bodies: unknown[] = [];
  const state = new FeedbackState({
    fetch: (_url, init) => {
      bodies.push(JSON.parse(String(init.body)));
      return answer(init);
    },
    endpoint: () => 'http://127.0.0.1:9/api/feedback',
    version: () => '0.7.21',
    platform: () => 'Linux x86_64',
  });
  state.type = 'feature';
  state.description = '  导出很慢 ';
  state.contact = ' a@b.c ';
  return { state, bodies };
}

describe('feedback form', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('posts the trimmed form; success empties description and contact and the notice goes after 3 s', async () => {
    const { state, bodies } = form(async () => new Response('', { status: 200 }));
    await state.submitFeedback();
    expect(bodies).toEqual([{ type: 'feature', description: '导出很慢', contact: 'a@b.c', version: '0.7.21', os: 'Linux x86_64' }]);
    expect([state.description, state.contact, state.type, state.busy]).toEqual(['', '', 'feature', false]);
    expect(state.notice).toEqual({ text: FEEDBACK_OK, ok: true });
    await vi.advanceTimersByTimeAsync(3000);
    expect(state.notice).toBeNull();
  });

  it.each([
    ['an error status', async () => new Response('', { status: 500 })],
    ['a network error', async () => Promise.reject(new TypeError('Load failed'))],
  ])('%s keeps the text and shows the failure until the next submission', async (_name, answer) => {
    const { state } = form(answer);
    await state.submitFeedback();
    expect(state.notice).toEqual({ text: FEEDBACK_FAILED, ok: false });
    expect(state.description).toBe('  导出很慢 ');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(state.notice?.text).toBe(FEEDBACK_FAILED);
  });

  it('a stalled server is abandoned after 15 s with the failure notice', async () => {
    const { state } = form(
      (init) => new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new Error('aborted')))),
    );
    const done = state.submitFeedback();
    expect(state.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(state.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect([state.busy, state.notice?.text]).toEqual([false, FEEDBACK_FAILED]);
  });

  it('a blank description cannot be submitted', async () => {
    const { state, bodies } = form(async () => new Response('', { status: 200 }));
    state.description = ' \n\t ';
    expect(state.canSubmit).toBe(false);
    await state.submitFeedback();
    expect(bodies).toEqual([]);
  });
});
