import { describe, expect, it } from 'vitest';
import { GiveBack, MAX_WAIT_MS, QUIET_MS } from './giveBack';

/** Runs releases at the given times on a fake clock; answers the times collections were asked for. */
function run(releases: number[], until: number, collect: () => Promise<unknown> = () => Promise.resolve()) {
  let now = 0;
  const timers: { at: number; callback: () => void }[] = [];
  const asked: number[] = [];
  const giveBack = new GiveBack({
    collect: () => {
      asked.push(now);
      return collect();
    },
    later: (callback, ms) => {
      const timer = { at: now + ms, callback };
      timers.push(timer);
      return () => void timers.splice(timers.indexOf(timer), 1);
    },
    now: () => now,
  });
  const events = [...releases.map((at) => ({ at, release: true })), { at: until, release: false }];
  for (const event of events.sort((a, b) => a.at - b.at)) {
    for (let due = timers.sort((a, b) => a.at - b.at)[0]; due && due.at <= event.at; due = timers.sort((a, b) => a.at - b.at)[0]) {
      timers.splice(timers.indexOf(due), 1);
      now = due.at;
      due.callback();
    }
    now = event.at;
    if (event.release) giveBack.request();
  }
  return { asked, giveBack, pending: () => timers.length };
}

describe('asking for a collection after releases', () => {
  const every = (step: number, end: number) => Array.from({ length: end / step + 1 }, (_, i) => i * step);
  it.each([
    ['one release', [0], [QUIET_MS]],
    ['a burst of closes asks once, after the last', [0, 10, 20, 30, 1000], [1000 + QUIET_MS]],
    ['releases apart ask each', [0, 5000], [QUIET_MS, 5000 + QUIET_MS]],
    ['releases that never pause still ask within the longest wait', every(1000, 14_000), [MAX_WAIT_MS, 14_000 + QUIET_MS]],
    ['nothing released, nothing asked', [], []],
  ])('%s', (_name, releases, expected) => {
    expect(run(releases, 60_000).asked).toEqual(expected);
  });

  it('drops a waiting request when the page goes', () => {
    const { giveBack, asked, pending } = run([0], 100);
    expect(pending()).toBe(1);
    giveBack.dispose();
    expect(pending()).toBe(0);
    expect(asked).toEqual([]);
  });

  it('counts the requests the native half took; a refused one is no failure of the page', async () => {
    const taken = run([0, 5000], 60_000);
    const refused = run([0], 60_000, () => Promise.reject(new Error('no extension')));
    // An unhandled rejection would fail the run.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([taken.giveBack.asked, taken.giveBack.taken]).toEqual([2, 2]);
    expect(refused.asked).toEqual([QUIET_MS]);
    expect([refused.giveBack.asked, refused.giveBack.taken]).toEqual([1, 0]);
  });
});
