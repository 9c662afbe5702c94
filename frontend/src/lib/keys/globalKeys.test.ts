import { describe, expect, it } from 'vitest';
import { defaultShortcuts } from '$lib/prefs/shortcuts';
import { handleGlobalKeyDown, keyStepFor, MODAL_SELECTOR, OPENING_WAITS, type KeyContext, type KeyEvent } from './globalKeys';
import { OverlayStack } from '$lib/notices/overlays';

type Target = 'page' | 'editor' | 'input' | 'button' | 'modalButton';

/**
 * A key event; `target` "editor" is an element inside an editor, "input" a text field,
 * "button" a focused control, "modalButton" a control inside a modal dialog.
 */
function key(combo: string, target: Target = 'page'): KeyEvent & { prevented: boolean } {
  const parts = combo.split('+');
  const name = parts[parts.length - 1];
  const el = {
    tagName: target === 'input' ? 'INPUT' : target === 'button' || target === 'modalButton' ? 'BUTTON' : 'DIV',
    isContentEditable: false,
    closest: (sel: string) =>
      (target === 'editor' && sel === '.cm-editor') ||
      ((target === 'button' || target === 'modalButton') && sel.startsWith('button,')) ||
      (target === 'modalButton' && sel === MODAL_SELECTOR)
        ? {}
        : null,
  };
  const ev = {
    key: name === 'Space' ? ' ' : name,
    ctrlKey: parts.includes('Ctrl'),
    altKey: parts.includes('Alt'),
    shiftKey: parts.includes('Shift'),
    metaKey: parts.includes('Meta'),
    target: el as unknown as EventTarget,
    prevented: false,
    preventDefault() {
      ev.prevented = true;
    },
  };
  return ev;
}

/** A context that records every call; `over` adds features or changes state. */
function context(over: Partial<KeyContext> = {}) {
  const calls: string[] = [];
  const log =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push(args.length ? `${name}(${args.map((a) => JSON.stringify(a)).join(',')})` : name);
      return undefined;
    };
  const ctx: KeyContext = {
    shortcuts: defaultShortcuts(),
    layers: new OverlayStack(() => null),
    tab: () => ({ id: 2, mode: 'read', readOnly: false }),
    tabIds: () => [1, 2, 3],
    switchToTab: log('switchToTab'),
    blockEditing: () => false,
    focusInEditor: () => false,
    inkMode: () => false,
    immersive: () => false,
    selectDocument: () => false,
    menuCommand: log('menuCommand'),
    toggleInlineMode: log('toggleInlineMode'),
    inlineMode: () => false,
    goBack: log('goBack'),
    goForward: log('goForward'),
    ...over,
  };
  return { ctx, calls, log };
}

describe('handleGlobalKeyDown', () => {
  it('F3 finds and Ctrl+F3 splits; with the find panel open F3 and Shift+F3 step', () => {
    const cases: [string, boolean, string[]][] = [
      ['F3', false, ['openFind']],
      ['Ctrl+F3', false, ['enterSplitEdit']],
      ['F3', true, ['findNext']],
      ['Shift+F3', true, ['findPrevious']],
    ];
    for (const [combo, open, expected] of cases) {
      const { ctx, calls, log } = context();
      Object.assign(ctx, {
        findOpen: () => open,
        openFind: log('openFind'),
        findNext: log('findNext'),
        findPrevious: log('findPrevious'),
        enterSplitEdit: log('enterSplitEdit'),
        leaveSplitEdit: log('leaveSplitEdit'),
      });
      const e = key(combo);
      handleGlobalKeyDown(e, ctx);
      expect(calls, combo).toEqual(expected);
      expect(e.prevented).toBe(true);
    }
  });

  it('Ctrl+F inside the editor is left to it; a missing find feature lets the key go on', () => {
    const { ctx, calls, log } = context({});
    ctx.openFind = log('openFind');
    const inEditor = key('Ctrl+F', 'editor');
    expect(handleGlobalKeyDown(inEditor, ctx)).toBe('find');
    expect(inEditor.prevented).toBe(false);
    expect(calls).toEqual([]);

    const absent = context();
    const e = key('Ctrl+F');
    expect(handleGlobalKeyDown(e, absent.ctx)).toBeNull();
    expect(e.prevented).toBe(false);
    // Plain F3 without the find panel switches nothing either (split editing is also absent).
    expect(handleGlobalKeyDown(key('F3'), absent.ctx)).toBeNull();
  });

  it('keys of absent features never apply: the key goes on with its default', () => {
    const { ctx, calls } = context();
    for (const combo of ['D', 'Ctrl+Shift+F', 'Ctrl+P', 'Ctrl+Shift+I', 'F11', 'Ctrl+,', 'Ctrl+0', 'Space', 'F7']) {
      const e = key(combo);
      expect(handleGlobalKeyDown(e, ctx), combo).toBeNull();
      expect(e.prevented, combo).toBe(false);
    }
    expect(calls).toEqual([]);
  });

  it('Escape closes only the first open layer, keeping the default for menus and panels', () => {
    const { ctx, calls, log } = context();
    ctx.layers.add('find', log('closeFind'));
    const unregister = ctx.layers.add('tabMenu', log('closeTabMenu'));
    const e = key('Escape');
    expect(handleGlobalKeyDown(e, ctx)).toBe('escapeLayer');
    expect(calls).toEqual(['closeTabMenu']);
    expect(e.prevented).toBe(false);
    unregister();
    handleGlobalKeyDown(key('Escape'), ctx);
    expect(calls).toEqual(['closeTabMenu', 'closeFind']);
    // The update dialog is closed with the default prevented.
    ctx.layers.add('updateDialog', log('closeUpdate'));
    const e2 = key('Escape');
    handleGlobalKeyDown(e2, ctx);
    expect(e2.prevented).toBe(true);
  });

  it('while a shortcut is recorded, Escape only ends it and other keys become the combination', () => {
    const { ctx, calls, log } = context({ recordingShortcut: () => true });
    ctx.endRecording = log('endRecording');
    ctx.layers.add('settings', log('closeSettings'));
    ctx.immersive = () => true;
    ctx.setImmersive = log('setImmersive');
    handleGlobalKeyDown(key('Escape'), ctx);
    handleGlobalKeyDown(key('Ctrl+Shift+K'), ctx);
    handleGlobalKeyDown(key('Shift+Shift'), ctx);
    expect(calls).toEqual(['endRecording', 'endRecording("Ctrl+Shift+K")']);
  });

  it('Ctrl+Tab wraps; with one tab it does nothing; Ctrl+Shift+Tab on the first goes to the last', () => {
    const cases: [number[], number, string, string[]][] = [
      [[1, 2, 3], 3, 'Ctrl+Tab', ['switchToTab(1)']],
      [[1, 2, 3], 1, 'Ctrl+Shift+Tab', ['switchToTab(3)']],
      [[1], 1, 'Ctrl+Tab', []],
    ];
    for (const [ids, active, combo, expected] of cases) {
      const { ctx, calls } = context({ tabIds: () => ids, tab: () => ({ id: active, mode: 'read', readOnly: false }) });
      const e = key(combo);
      handleGlobalKeyDown(e, ctx);
      expect(calls, combo).toEqual(expected);
      expect(e.prevented).toBe(true);
    }
  });

  it('Space pages the view, or pauses while auto-scrolling; Shift reverses; not from an input', () => {
    const cases: [string, boolean, string, string[]][] = [
      ['Space', false, 'page', ['pageStep(1)']],
      ['Shift+Space', false, 'page', ['pageStep(-1)']],
      ['PageUp', false, 'page', ['pageStep(-1)']],
      ['Space', true, 'page', ['togglePause']],
      ['Shift+ArrowUp', true, 'page', ['changeSpeed(1)']],
      ['Space', true, 'input', []],
    ];
    for (const [combo, scrolling, target, expected] of cases) {
      const { ctx, calls, log } = context({ autoScrolling: () => scrolling });
      Object.assign(ctx, {
        pageStep: log('pageStep'),
        toggleAutoScrollPause: log('togglePause'),
        changeAutoScrollSpeed: log('changeSpeed'),
      });
      handleGlobalKeyDown(key(combo, target as 'page'), ctx);
      expect(calls, `${combo} ${scrolling}`).toEqual(expected);
    }
  });

  it('Home and End (Ctrl too) in the reading view go to its top and its end; not from a field, a control, with Shift, or outside reading', () => {
    const editing = { tab: () => ({ id: 2, mode: 'edit' as const, readOnly: false }) };
    const cases: [string, Target, Partial<KeyContext>, string | null, string[]][] = [
      ['End', 'page', {}, 'edges', ['scrollToEdge(1)']],
      ['Home', 'page', {}, 'edges', ['scrollToEdge(-1)']],
      ['Ctrl+End', 'page', {}, 'edges', ['scrollToEdge(1)']],
      ['Ctrl+Home', 'page', {}, 'edges', ['scrollToEdge(-1)']],
      ['Shift+End', 'page', {}, null, []],
      ['Alt+Home', 'page', {}, null, []],
      ['End', 'editor', {}, null, []],
      ['Home', 'input', {}, null, []],
      ['End', 'button', {}, null, []],
      ['End', 'page', editing, null, []],
      ['End', 'page', { modalOpen: () => true }, 'modal', []],
    ];
    for (const [combo, target, over, step, expected] of cases) {
      const { ctx, calls, log } = context(over);
      ctx.scrollToEdge = log('scrollToEdge');
      const e = key(combo, target);
      expect(handleGlobalKeyDown(e, ctx), `${combo} on ${target}`).toBe(step);
      expect(calls, `${combo} on ${target}`).toEqual(expected);
      expect(e.prevented, `${combo} on ${target}`).toBe(step !== null);
    }
  });

  it('Escape in immersive mode hides the immersive outline first, then leaves', () => {
    let tocShown = true;
    const { ctx, calls, log } = context({ immersive: () => true, immersiveTocShown: () => tocShown });
    ctx.hideImmersiveToc = () => {
      calls.push('hideToc');
      tocShown = false;
    };
    ctx.setImmersive = log('setImmersive');
    handleGlobalKeyDown(key('Escape'), ctx);
    handleGlobalKeyDown(key('Escape'), ctx);
    expect(calls).toEqual(['hideToc', 'setImmersive(false)']);
  });

  it('F11 switches immersive mode only while the shortcut keeps its default', () => {
    const { ctx, calls, log } = context();
    ctx.setImmersive = log('setImmersive');
    handleGlobalKeyDown(key('F11'), ctx);
    handleGlobalKeyDown(key('Ctrl+F11'), ctx);
    ctx.shortcuts = { ...ctx.shortcuts, immersive: 'Ctrl+Shift+M' };
    expect(handleGlobalKeyDown(key('F11'), ctx)).toBeNull();
    handleGlobalKeyDown(key('Ctrl+Shift+M'), ctx);
    expect(calls).toEqual(['setImmersive(true)', 'setImmersive(true)', 'setImmersive(true)']);
  });

  it('Ctrl+Z: pencil strokes first, then the last block edit; otherwise the key goes on', () => {
    let strokes = 1;
    const { ctx, calls } = context({ inkMode: () => true });
    ctx.undoLastStroke = () => (strokes > 0 ? (calls.push('stroke'), strokes--, true) : false);
    ctx.undoBlockEdit = () => (calls.push('block'), true);
    handleGlobalKeyDown(key('Ctrl+Z'), ctx);
    handleGlobalKeyDown(key('Ctrl+Z'), ctx);
    expect(calls).toEqual(['stroke', 'block']);

    const none = context({ undoBlockEdit: () => false });
    const e = key('Ctrl+Z');
    expect(handleGlobalKeyDown(e, none.ctx)).toBeNull();
    expect(e.prevented).toBe(false);
  });

  it('closeTab, save, the menu keys and the reading keys reach their operations', () => {
    const cases: [string, string[], Partial<KeyContext>?][] = [
      ['Ctrl+W', ['menuCommand("file_close")']],
      ['Ctrl+W', [], { tab: () => null }],
      ['Ctrl+S', ['menuCommand("file_save")']],
      ['Ctrl+O', ['menuCommand("file_open")']],
      ['Ctrl+N', ['menuCommand("file_new")']],
      ['Ctrl+;', ['menuCommand("edit_insert_date")']],
      ['Ctrl+T', ['menuCommand("file_open")']],
      ['Ctrl+Shift+N', ['menuCommand("view_new_window")']],
      ['Ctrl+Left', ['goBack']],
      ['Ctrl+Right', [], { tab: () => ({ id: 2, mode: 'edit', readOnly: false }) }],
      ['Ctrl+Shift+O', ['menuCommand("view_outline")']],
      ['F2', ['toggleInlineMode']],
      ['F2', [], { blockEditing: () => true }],
    ];
    for (const [combo, expected, over] of cases) {
      const { ctx, calls } = context(over);
      handleGlobalKeyDown(key(combo), ctx);
      expect(calls, combo).toEqual(expected);
    }
  });

  it('keys for the document wait while it is still opening: for its tab, or for the end of its opening', () => {
    const { ctx } = context({ openFind: () => {}, printAction: () => {}, enterSplitEdit: () => {} });
    const cases: [string, { complete: boolean } | undefined][] = [
      ['Ctrl+W', { complete: false }],
      ['Ctrl+S', { complete: false }],
      ['Ctrl+F', { complete: true }],
      ['Ctrl+H', { complete: true }],
      ['F3', { complete: true }],
      ['Ctrl+P', { complete: true }],
      ['Ctrl+F3', { complete: true }],
      // Keys that do not act on the document go on at once.
      ['Ctrl+O', undefined],
      ['Ctrl+T', undefined],
      ['Ctrl+Tab', undefined],
    ];
    for (const [combo, wait] of cases) expect(OPENING_WAITS[keyStepFor(key(combo), ctx) ?? ''], combo).toEqual(wait);
  });

  it('Ctrl+Up, Alt+Up and Ctrl+0 reach the reading sizes when they are present', () => {
    const { ctx, calls, log } = context();
    Object.assign(ctx, {
      zoomFont: log('zoomFont'),
      zoomWidth: log('zoomWidth'),
      stepLineHeight: log('stepLineHeight'),
      resetZoom: log('resetZoom'),
    });
    for (const combo of ['Ctrl+ArrowUp', 'Ctrl+ArrowDown', 'Alt+ArrowRight', 'Alt+ArrowUp', 'Ctrl+0']) handleGlobalKeyDown(key(combo), ctx);
    expect(calls).toEqual(['zoomFont(1)', 'zoomFont(-1)', 'zoomWidth(1)', 'stepLineHeight(1)', 'resetZoom']);
  });

  it('Space pages the document itself; a focused control keeps it; a modal owns every key but Escape', () => {
    const modal = { modalOpen: () => true };
    const cases: [string, Target, Partial<KeyContext>, string | null, string[], boolean][] = [
      // key, target, context, handling step, calls, default prevented
      ['Space', 'page', {}, 'paging', ['pageStep(1)'], true],
      ['Space', 'button', {}, null, [], false],
      ['Space', 'button', { autoScrolling: () => true }, null, [], false],
      ['PageDown', 'button', {}, 'paging', ['pageStep(1)'], true],
      ['Space', 'page', modal, 'modal', [], true],
      ['Space', 'modalButton', modal, 'modal', [], false],
      ['D', 'page', modal, 'modal', [], true],
      ['Ctrl+ArrowUp', 'page', modal, 'modal', [], true],
      ['Ctrl+W', 'modalButton', modal, 'modal', [], false],
      ['Escape', 'modalButton', modal, 'modal', [], false],
    ];
    for (const [combo, target, over, step, expected, prevented] of cases) {
      const { ctx, calls, log } = context(over);
      Object.assign(ctx, {
        pageStep: log('pageStep'),
        toggleAutoScrollPause: log('toggleAutoScrollPause'),
        toggleInkMode: log('toggleInkMode'),
        zoomFont: log('zoomFont'),
      });
      const e = key(combo, target);
      expect(handleGlobalKeyDown(e, ctx), `${combo} on ${target}`).toBe(step);
      expect(calls, `${combo} on ${target}`).toEqual(expected);
      expect(e.prevented, `${combo} on ${target}`).toBe(prevented);
    }
    // Escape with an open layer (the settings dialog) still reaches it.
    const { ctx, calls } = context({ modalOpen: () => true });
    ctx.layers.add('settings', () => calls.push('closeSettings'));
    expect(handleGlobalKeyDown(key('Escape', 'modalButton'), ctx)).toBe('escapeLayer');
    expect(calls).toEqual(['closeSettings']);
    // A find panel behind a modal (the diagram editor, a question) is not what Escape closes.
    const behind = context({ modalOpen: () => true });
    behind.ctx.layers.open('diagramEditor');
    behind.ctx.layers.add('find', () => behind.calls.push('closeFind'));
    expect(handleGlobalKeyDown(key('Escape', 'page'), behind.ctx)).toBe('modal');
    expect(behind.calls).toEqual([]);
  });
});
