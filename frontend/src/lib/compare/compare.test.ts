// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderMarkdown } from '$lib/render';
import { compareBlocks } from './blockDiff';
import { FIRST_ROWS } from './steps';
import { CompareState, type CompareDeps } from './compare.svelte';
import type { CompareTab } from './sides';

interface Fake {
  files: Map<string, string>;
  mtimes: Map<string, number>;
  calls: [string, Record<string, unknown> | undefined][];
  /** When set, reads of this path wait until released. */
  hold?: { path: string; release: Promise<void> };
  failWindow?: string;
}

function setup(
  tabs: CompareTab[] = [],
  active: CompareTab | null = tabs[0] ?? null,
  compare?: CompareDeps['compare'],
  renderParts?: CompareDeps['renderParts'],
  nextFrame: CompareDeps['nextFrame'] = (fn) => fn(),
) {
  const fake: Fake = { files: new Map(), mtimes: new Map(), calls: [] };
  const errors: string[] = [];
  const deps: CompareDeps = {
    invoke: (async (cmd: string, args?: Record<string, unknown>) => {
      fake.calls.push([cmd, args]);
      const path = String(args?.path ?? '');
      if (cmd === 'read_markdown_file' || cmd === 'read_text_file') {
        const text = fake.files.get(path);
        if (fake.hold?.path === path) await fake.hold.release;
        if (text === undefined) throw new Error(`无法读取 ${path}`);
        return cmd === 'read_text_file' ? { text } : text;
      }
      if (cmd === 'get_file_mtime') {
        const mtime = fake.mtimes.get(path);
        if (mtime === undefined) throw new Error('gone');
        return mtime;
      }
      if (cmd === 'open_diff_window' && fake.failWindow) throw new Error(fake.failWindow);
      return null;
    }) as CompareDeps['invoke'],
    openDialog: async () => null,
    renderMarkdown,
    tabs: () => tabs,
    activeTab: () => active,
    showError: (text) => errors.push(text),
    windowSize: () => ({ w: 1280, h: 720 }),
    nextFrame,
    codeExtensions: ['js'],
    compare,
    renderParts,
  };
  return { state: new CompareState(deps), fake, errors };
}

const tab = (id: number, filePath: string, source: string): CompareTab => ({
  id,
  filePath,
  fileName: filePath ? filePath.split('/').at(-1)! : '未命名.md',
  kind: 'md',
  source,
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('CompareState', () => {
  it('starts a comparison of two tabs with a centred box and steps through differences', async () => {
    const { state } = setup([tab(1, '/a.md', 'one\n\ntwo'), tab(2, '/b.md', 'one\n\nTWO\n\nthree')]);
    state.picker.show(2);
    expect([state.picker.left, state.picker.right]).toEqual([
      { from: 'tab', tabId: 1 },
      { from: 'tab', tabId: 2 },
    ]);
    await state.picker.compare();
    expect([state.picker.open, state.viewOpen, state.summary]).toEqual([false, true, '+2 \u22121 \u00b7 1 处差异']);
    expect(state.box).toEqual({ x: 192, y: 108, w: 896, h: 504 });
    state.prevDiff();
    expect(state.current).toBe(-1);
    state.nextDiff();
    expect(state.current).toBe(1);
    state.closeCompare();
    expect([state.viewOpen, state.picker.left, state.rows, state.current]).toEqual([false, null, null, -1]);
  });

  it.each([
    ['rendered elsewhere', true],
    ['given up elsewhere, then rendered in the page', false],
  ])('compares Markdown sides %s', async (_name, completes) => {
    const rendered: string[] = [];
    const renderParts: CompareDeps['renderParts'] = async (source, onPart) => {
      rendered.push(source);
      onPart(renderMarkdown(source), false);
      return completes;
    };
    const { state } = setup([tab(1, '/a.md', 'one\n\ntwo'), tab(2, '/b.md', 'one\n\nTWO\n\nthree')], null, undefined, renderParts);
    state.picker.pick('left', { from: 'tab', tabId: 1 });
    state.picker.pick('right', { from: 'tab', tabId: 2 });
    await state.picker.compare();
    expect(rendered).toEqual(['one\n\ntwo', 'one\n\nTWO\n\nthree']);
    expect(state.summary).toBe('+2 \u22121 \u00b7 1 处差异');
    expect(state.rightSide?.blocks.map((b) => b.text)).toEqual(['one', 'TWO', 'three']);
  });

  it('shows the view at once and only the newest comparison\'s rows; none after closing', async () => {
    const waiting: (() => void)[] = [];
    // Each comparison finishes when the test says so, in any order.
    const slowCompare: CompareDeps['compare'] = (left, right) =>
      new Promise((resolve) => waiting.push(() => resolve(compareBlocks(left, right))));
    const a = tab(1, '/a.md', 'one');
    const b = tab(2, '/b.md', 'two');
    const { state } = setup([a, b], a, slowCompare);
    const first = state.startCompare(state.tabSide(a), state.tabSide(b));
    expect([state.viewOpen, state.rows, state.summary]).toEqual([true, null, '']);
    const second = state.startCompare(state.tabSide(a), state.tabSide(a));
    waiting[1]();
    await second;
    waiting[0]();
    await first;
    expect(state.summary).toBe('两份内容一致');
    const third = state.startCompare(state.tabSide(a), state.tabSide(b));
    state.closeCompare();
    waiting[2]();
    await third;
    expect([state.rows, state.stats]).toEqual([null, null]);
  });

  it('the active tab itself opens the picker as it was left', () => {
    const { state } = setup([tab(1, '/a.md', 'x')]);
    state.picker.pick('right', { from: 'tab', tabId: 1 });
    state.picker.show(1);
    expect([state.picker.left, state.picker.right]).toEqual([null, { from: 'tab', tabId: 1 }]);
  });

  it('applies only the newest of overlapping refreshes', async () => {
    const { state, fake } = setup();
    fake.files.set('/l.md', 'same');
    fake.files.set('/r.md', 'v1');
    await state.startCompare(await state.fileSide('/l.md'), await state.fileSide('/r.md'));
    let release!: () => void;
    fake.hold = { path: '/r.md', release: new Promise((r) => (release = r)) };
    const slow = state.refreshCompare();
    fake.hold = undefined;
    fake.files.set('/r.md', 'v2');
    await state.refreshCompare();
    fake.files.set('/r.md', 'stale');
    release();
    await slow;
    expect(state.rightSide?.blocks.map((b) => b.text)).toEqual(['v2']);
    state.closeCompare();
  });

  it('the watch records a first reading, refreshes on a change and ignores failures', async () => {
    const { state, fake } = setup();
    fake.files.set('/l.md', 'a');
    fake.files.set('/r.md', 'a');
    fake.mtimes.set('/l.md', 1);
    await state.startCompare(await state.fileSide('/l.md'), await state.fileSide('/r.md'));
    await state.watchTick();
    expect(state.summary).toBe('两份内容一致');
    fake.files.set('/l.md', 'b');
    await state.watchTick(); // same time: nothing read
    expect(state.summary).toBe('两份内容一致');
    fake.mtimes.set('/l.md', 2);
    fake.mtimes.set('/r.md', 5); // first reading of this path only records it
    await state.watchTick();
    expect(state.summary).toBe('+1 \u22121 \u00b7 1 处差异');
    state.closeCompare();
  });

  it('pop-out needs two paths; a failed compare window shows its error in the picker', async () => {
    const { state, fake, errors } = setup([tab(1, '', 'draft'), tab(2, '/b.md', 'x')]);
    await state.startCompare(state.tabSide(state['deps'].tabs()[0]), state.tabSide(state['deps'].tabs()[1]));
    await state.popOutCompare();
    expect(fake.calls.some(([cmd]) => cmd === 'open_diff_window')).toBe(false);
    expect(state.viewOpen).toBe(true);
    state.closeCompare();

    state.picker.show();
    state.picker.pick('left', { from: 'tab', tabId: 1 });
    state.picker.pick('right', { from: 'tab', tabId: 2 });
    expect([state.picker.canCompare, state.picker.canPopOut]).toEqual([true, false]);
    state.picker.pick('left', { from: 'tab', tabId: 2 });
    fake.failWindow = 'no display';
    await state.picker.openInWindow();
    expect([state.picker.open, state.picker.error]).toEqual([true, '创建独立窗口失败：no display']);
    expect(errors).toEqual([]);
  });

  it('puts the rows in a batch per frame, the first batch only after the frame that lays the first rows out', async () => {
    const frames: (() => void)[] = [];
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => clock);
    // Each frame takes 30 ms: half the target, so every batch doubles the last.
    const runFrame = () => {
      clock += 30;
      for (const fn of frames.splice(0)) fn();
    };
    const text = Array.from({ length: 300 }, (_, i) => `paragraph ${i}`).join('\n\n');
    const tabs = [tab(1, '/a.md', text), tab(2, '/b.md', `${text}\n\nthe end`)];
    const { state } = setup(tabs, tabs[0], async (l, r) => compareBlocks(l, r), undefined, (fn) => frames.push(fn));
    state.picker.pick('left', { from: 'tab', tabId: 1 });
    state.picker.pick('right', { from: 'tab', tabId: 2 });
    await state.picker.compare();
    expect(state.rows).toHaveLength(301);
    const shown = [state.shownRows];
    while (frames.length > 0 && shown.length < 20) {
      runFrame();
      shown.push(state.shownRows);
    }
    expect(shown).toEqual([FIRST_ROWS, FIRST_ROWS, FIRST_ROWS * 3, FIRST_ROWS * 7, 301]);
  });

  it('a compare window with an unreadable side stays empty; a plain-text side is one block', async () => {
    const { state, fake } = setup();
    fake.files.set('/a.txt', 'line <1>');
    await state.loadCompareWindow('/a.txt', '/missing.md');
    expect([state.viewOpen, state.rows]).toEqual([false, null]);
    fake.files.set('/b.txt', 'line <2>');
    await state.loadCompareWindow('/a.txt', '/b.txt');
    expect(state.rows?.map((r) => [r.type, r.left?.html, r.right?.html])).toEqual([['mod', '<pre>line &lt;1&gt;</pre>', '<pre>line &lt;2&gt;</pre>']]);
  });
});
