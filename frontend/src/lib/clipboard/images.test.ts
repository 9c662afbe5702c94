import { describe, expect, it, vi } from 'vitest';
import type { EditorView } from '@codemirror/view';
import * as converter from './htmlToMarkdown';
import { EDIT_MODE_FIRST, ImageInsertion, OPEN_FILE_BEFORE_INSERT, OPEN_FILE_BEFORE_PASTE, type ImageTab } from './images';
import { fakeInvoke } from '$lib/native/fakeInvoke';

/** An editor holding a text and a cursor, enough for the insertions. */
function fakeView(doc = '', head = doc.length) {
  const view = {
    doc,
    head,
    focused: 0,
    get state() {
      return {
        selection: { main: { head: view.head } },
        replaceSelection: (text: string) => ({ text }),
      };
    },
    dispatch(spec: { changes?: { from: number; insert: string }; selection?: { anchor: number } } | { text: string }) {
      if ('text' in spec) {
        view.doc = view.doc.slice(0, view.head) + spec.text + view.doc.slice(view.head);
        view.head += spec.text.length;
        return;
      }
      if (spec.changes) view.doc = view.doc.slice(0, spec.changes.from) + spec.changes.insert + view.doc.slice(spec.changes.from);
      if (spec.selection) view.head = spec.selection.anchor;
    },
    focus() {
      view.focused++;
    },
  };
  return view;
}

function setup(options: { tab?: ImageTab | null; split?: boolean; dialog?: () => Promise<string[] | null> } = {}) {
  const tab: ImageTab | null = options.tab === undefined ? { filePath: '/d/doc.md', kind: 'md', mode: 'edit', dirty: false } : options.tab;
  const view = fakeView('ab', 1);
  const calls: [string, Record<string, unknown>][] = [];
  const errors: string[] = [];
  let dialogs = 0;
  const images = new ImageInsertion({
    activeTab: () => tab,
    invoke: fakeInvoke(async (cmd, args) => {
      calls.push([cmd, args]);
      if (String(args.srcPath ?? '').includes('bad')) throw new Error('不支持的图片格式');
      return `assets/${args.fileName}`;
    }),
    openDialog: async () => {
      dialogs++;
      return options.dialog ? options.dialog() : null;
    },
    showError: (text) => errors.push(text),
    splitView: () => (options.split === false ? null : (view as unknown as EditorView)),
    inlineView: () => null,
    readClipboard: async () => [],
    loadConverter: async () => converter,
  });
  return { images, view, calls, errors, tab, dialogs: () => dialogs };
}

describe('image insertion', () => {
  it('stores a pasted image with the extension of its type and inserts at the cursor', async () => {
    const { images, view, calls, tab } = setup();
    await images.insertImageFile(new Blob([new Uint8Array([1, 2, 3])], { type: 'image/jpeg' }), view as unknown as EditorView);
    const fileName = String(calls[0][1].fileName);
    expect(fileName).toMatch(/^image-\d{8}-\d{6}\.jpg$/);
    expect(calls[0]).toEqual(['save_image', { mdPath: '/d/doc.md', fileName, data: [1, 2, 3] }]);
    expect(view.doc).toBe(`a![图片](assets/${fileName})b`);
    expect(view.head).toBe(view.doc.length - 1);
    expect(tab?.dirty).toBe(true);
  });

  it('imports chosen files with alt texts in order; one dialog at a time', async () => {
    let answer!: (paths: string[]) => void;
    const { images, view, calls, dialogs } = setup({ dialog: () => new Promise((resolve) => (answer = resolve)) });
    const first = images.insertImagesFromDialog();
    await images.insertImagesFromDialog();
    expect(dialogs()).toBe(1);
    answer(['/p/One [1].PNG', '/p/two']);
    await first;
    const names = calls.map(([, a]) => a.fileName);
    expect(calls.map(([c, a]) => [c, a.srcPath])).toEqual([
      ['import_image', '/p/One [1].PNG'],
      ['import_image', '/p/two'],
    ]);
    expect(view.doc).toBe(`a![One 1](assets/${names[0]})\n![two](assets/${names[1]})b`);
    expect(names[0]).toMatch(/\.png$/);
  });

  it.each([
    [{ tab: null }, [OPEN_FILE_BEFORE_INSERT]],
    [{ tab: { filePath: '/d/a.txt', kind: 'txt', mode: 'read', dirty: false } }, []],
    [{ tab: { filePath: '/d/a.md', kind: 'md', mode: 'read', dirty: false } }, [EDIT_MODE_FIRST]],
  ])('refuses without an editor: %j', async (options, errors) => {
    const s = setup(options as never);
    await s.images.insertImagesFromDialog();
    expect([s.errors, s.dialogs()]).toEqual([errors, 0]);
  });

  it('shows a refused import unchanged and inserts nothing', async () => {
    const { images, view, errors } = setup({ dialog: async () => ['/p/ok.png', '/p/bad.png'] });
    await images.insertImagesFromDialog();
    expect(errors).toEqual(['不支持的图片格式']);
    expect(view.doc).toBe('ab');
  });

  it('asks for a document before a pasted image', async () => {
    const { images, view, errors } = setup({ tab: null });
    await images.insertImageFile(new Blob(['x'], { type: 'image/png' }), view as unknown as EditorView);
    expect(errors).toEqual([OPEN_FILE_BEFORE_PASTE]);
  });
});

describe('pasting HTML', () => {
  const pasteEvent = (data: Record<string, string> | null) => {
    let prevented = false;
    return {
      event: {
        clipboardData: data && { types: Object.keys(data), getData: (t: string) => data[t] ?? '', items: [] },
        preventDefault: () => (prevented = true),
      } as unknown as ClipboardEvent,
      prevented: () => prevented,
    };
  };

  it('converts structure, pastes plain text for a plain span, leaves text-only pastes to the editor', async () => {
    const { images, view } = setup();
    view.doc = '';
    view.head = 0;
    const list = pasteEvent({ 'text/html': '<ol><li>x</li></ol>', 'text/plain': 'x' });
    expect(images.pasteHtmlAsMarkdown(list.event, view as unknown as EditorView)).toBe(true);
    expect(list.prevented()).toBe(true);
    await vi.waitFor(() => expect(view.doc).toBe('1. x'), { timeout: 5000 });
    const span = pasteEvent({ 'text/html': '<span>plain</span>', 'text/plain': 'plain' });
    images.pasteHtmlAsMarkdown(span.event, view as unknown as EditorView);
    await vi.waitFor(() => expect(view.doc).toBe('1. xplain'), { timeout: 5000 });
    const text = pasteEvent({ 'text/plain': 'only' });
    expect(images.pasteHtmlAsMarkdown(text.event, view as unknown as EditorView)).toBe(false);
    expect(images.pasteHtmlAsMarkdown(pasteEvent(null).event, view as unknown as EditorView)).toBe(false);
  });
});
