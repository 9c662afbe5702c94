import { describe, expect, it } from 'vitest';
import { GiveBack, isReaderInput, QUIET_MS } from './giveBack';

type Event = { at: number; kind: 'release' | 'input' };

/** Runs releases and input at the given times on a fake clock; answers when collections were asked for. */
function run(events: Event[], until: number, collect: () => Promise<unknown> = () => Promise.resolve()) {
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
  const next = () => timers.sort((a, b) => a.at - b.at)[0];
  for (const event of [...events.sort((a, b) => a.at - b.at), { at: until, kind: 'end' as const }]) {
    for (let due = next(); due && due.at <= event.at; due = next()) {
      timers.splice(timers.indexOf(due), 1);
      now = due.at;
      due.callback();
    }
    now = event.at;
    if (event.kind === 'release') giveBack.request();
    else if (event.kind === 'input') giveBack.input();
  }
  return { asked, giveBack, pending: () => timers.length };
}

const releases = (...at: number[]): Event[] => at.map((t) => ({ at: t, kind: 'release' }));
const inputs = (...at: number[]): Event[] => at.map((t) => ({ at: t, kind: 'input' }));
const every = (step: number, from: number, to: number) => Array.from({ length: (to - from) / step + 1 }, (_, i) => from + i * step);

describe('asking for a collection once the page is quiet after releases', () => {
  it.each([
    ['one release', releases(0), [QUIET_MS]],
    ['a burst of closes asks once, after the last', releases(0, 10, 20, 30, 1000), [1000 + QUIET_MS]],
    ['releases apart ask each', releases(0, 5000), [QUIET_MS, 5000 + QUIET_MS]],
    ['typing after a close puts it off until typing pauses', [...releases(0), ...inputs(...every(250, 500, 8000))], [8000 + QUIET_MS]],
    ['scrolling long after the collection asks nothing', [...releases(0), ...inputs(...every(100, 3000, 6000))], [QUIET_MS]],
    ['input alone asks nothing', inputs(0, 100, 5000), []],
  ])('%s', (_name, events, expected) => {
    expect(run(events, 60_000).asked).toEqual(expected);
  });

  it('counts each time a due collection found the page busy, and keeps when it was asked for', () => {
    // Due at 1500 (typed at 1000: waits until 2500), then at 2500 (typed at 2000: until 3500).
    const { asked, giveBack } = run([...releases(0), ...inputs(1000, 2000)], 60_000);
    expect([asked, giveBack.putOff, giveBack.askedAt]).toEqual([[2000 + QUIET_MS], 2, 2000 + QUIET_MS]);
  });

  it('drops a waiting request when the page goes', () => {
    const { giveBack, asked, pending } = run(releases(0), 100);
    expect([pending(), giveBack.waiting]).toEqual([1, true]);
    giveBack.dispose();
    expect([pending(), giveBack.waiting]).toEqual([0, false]);
    expect(asked).toEqual([]);
  });

  it('counts the requests the native half took; a refused one is no failure of the page', async () => {
    const taken = run(releases(0, 5000), 60_000);
    const refused = run(releases(0), 60_000, () => Promise.reject(new Error('no extension')));
    // An unhandled rejection would fail the run.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([taken.giveBack.asked, taken.giveBack.taken]).toEqual([2, 2]);
    expect(refused.asked).toEqual([QUIET_MS]);
    expect([refused.giveBack.asked, refused.giveBack.taken]).toEqual([1, 0]);
  });
});

describe('which window events are the reader acting', () => {
  it.each([
    [{ type: 'keydown' }, true],
    [{ type: 'pointerdown', buttons: 1 }, true],
    [{ type: 'wheel', buttons: 0 }, true],
    [{ type: 'scroll' }, true],
    // A drag: a stroke of ink, a selection, a shape moved.
    [{ type: 'pointermove', buttons: 1 }, true],
    [{ type: 'pointermove', buttons: 2 }, true],
    // The pointer passing over the page.
    [{ type: 'pointermove', buttons: 0 }, false],
  ])('%o: %s', (event, expected) => {
    expect(isReaderInput(event)).toBe(expected);
  });
});
