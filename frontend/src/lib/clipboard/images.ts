// Pasting into the Markdown editors and inserting images: HTML becomes Markdown, image data
// is stored beside the document through `save_image`, chosen or dropped files through
// `import_image`, and the Markdown goes in at the editor's main cursor.
import type { EditorView } from '@codemirror/view';
import { errorText } from '$lib/common/errors';
import { describeImagePath, imageFileName } from './clipboard';
import { extensionForType } from '$lib/common/imageTypes';
import type { Invoke } from '$lib/native';

type Converter = typeof import('./htmlToMarkdown');

export interface ImageTab {
  filePath: string;
  kind: string;
  mode: string;
  dirty: boolean;
}

export interface ImageDeps {
  activeTab(): ImageTab | null;
  invoke: Invoke;
  openDialog(options: { multiple: boolean; filters: { name: string; extensions: string[] }[] }): Promise<string | string[] | null>;
  showError(text: string): void;
  splitView(): EditorView | null;
  /** The in-place source editor, while a block is open. */
  inlineView(): EditorView | null;
  /** Reads the clipboard when a paste event carried no data (image-only content). */
  readClipboard(): Promise<ClipboardItems>;
  loadConverter?(): Promise<Converter>;
}

export const OPEN_FILE_BEFORE_PASTE = '请先打开文件，再粘贴图片';
export const OPEN_FILE_BEFORE_INSERT = '请先打开文件，再插入图片';
export const EDIT_MODE_FIRST = '请先进入编辑模式，再插入图片';
const DIALOG_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'];


/** Inserts text at the main cursor (a selection stays as it is); the cursor goes after it. */
export function insertAtCursor(view: EditorView, text: string): void {
  const at = view.state.selection.main.head;
  view.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length }, scrollIntoView: true, userEvent: 'input.paste' });
}

export class ImageInsertion {
  private dialogOpen = false;
  private converter: Promise<Converter> | null = null;

  constructor(private readonly deps: ImageDeps) {}

  private convert(): Promise<Converter> {
    return (this.converter ??= this.deps.loadConverter ? this.deps.loadConverter() : import('./htmlToMarkdown'));
  }

  /** Stores one image beside the document and inserts its Markdown. */
  async insertImageFile(file: Blob, view: EditorView): Promise<void> {
    const tab = this.deps.activeTab();
    if (!tab) {
      this.deps.showError(OPEN_FILE_BEFORE_PASTE);
      return;
    }
    try {
      const data = Array.from(new Uint8Array(await file.arrayBuffer()));
      const fileName = imageFileName(extensionForType(file.type));
      const reference = await this.deps.invoke<string>('save_image', { mdPath: tab.filePath, fileName, data });
      insertAtCursor(view, `![图片](${reference})`);
      if (view === this.deps.splitView()) tab.dirty = true;
    } catch (error) {
      this.deps.showError(errorText(error));
    }
  }

  /** HTML on the clipboard becomes Markdown; false leaves the paste to the editor. */
  pasteHtmlAsMarkdown(event: ClipboardEvent, view: EditorView): boolean {
    const data = event.clipboardData;
    if (!data || !Array.from(data.types).includes('text/html')) return false;
    let html: string;
    let plain: string;
    try {
      html = data.getData('text/html');
      plain = data.getData('text/plain');
    } catch {
      return false;
    }
    event.preventDefault();
    void this.convert()
      .then((c) => (c.shouldConvertHtml(html, plain) ? c.htmlToMarkdown(html) : ''))
      .catch(() => '')
      .then((md) => {
        const text = md || plain;
        if (text) {
          view.dispatch(view.state.replaceSelection(text), { scrollIntoView: true, userEvent: 'input.paste' });
        }
        view.focus();
      });
    return true;
  }

  /**
   * The split editor's paste: the first image item is stored and inserted; a paste that carries
   * no data at all (this engine's image-only clipboard) takes the image from the clipboard;
   * else HTML is converted.
   */
  pasteIntoSplit(event: ClipboardEvent, view: EditorView): boolean {
    const data = event.clipboardData;
    for (const item of Array.from(data?.items ?? [])) {
      if (!item.type.startsWith('image/')) continue;
      const file = item.getAsFile();
      if (!file) continue;
      event.preventDefault();
      void this.insertImageFile(file, view);
      return true;
    }
    if (!data || data.types.length === 0) {
      event.preventDefault();
      void this.pasteFromClipboard(view);
      return true;
    }
    return this.pasteHtmlAsMarkdown(event, view);
  }

  private async pasteFromClipboard(view: EditorView): Promise<void> {
    let items: ClipboardItems;
    try {
      items = await this.deps.readClipboard();
    } catch {
      return;
    }
    for (const item of items) {
      const type = item.types.find((t) => t.startsWith('image/'));
      if (!type) continue;
      await this.insertImageFile(await item.getType(type), view);
      return;
    }
  }

  /** Image files dropped on an editor, inserted one after another; false when none is an image. */
  dropImages(event: DragEvent, view: EditorView): boolean {
    const files = Array.from(event.dataTransfer?.files ?? []).filter((f) => f.type.startsWith('image/'));
    if (files.length === 0) return false;
    event.preventDefault();
    void (async () => {
      for (const file of files) await this.insertImageFile(file, view);
    })();
    return true;
  }

  /** Image paths (the native drop) imported one after another at the cursor. */
  async importPaths(paths: string[], view: EditorView): Promise<void> {
    const tab = this.deps.activeTab();
    if (!tab) return;
    try {
      const lines: string[] = [];
      for (const path of paths) lines.push(await this.importOne(tab.filePath, path));
      if (lines.length === 0) return;
      insertAtCursor(view, lines.join('\n'));
      view.focus();
      tab.dirty = true;
    } catch (error) {
      this.deps.showError(errorText(error));
    }
  }

  private async importOne(mdPath: string, srcPath: string): Promise<string> {
    const { alt, extension } = describeImagePath(srcPath);
    const reference = await this.deps.invoke<string>('import_image', { mdPath, srcPath, fileName: imageFileName(extension) });
    return `![${alt}](${reference})`;
  }

  /** The insert-image action: choose files and import them into the current editor. */
  async insertImagesFromDialog(): Promise<void> {
    const tab = this.deps.activeTab();
    if (!tab) {
      this.deps.showError(OPEN_FILE_BEFORE_INSERT);
      return;
    }
    if (tab.kind === 'txt' || tab.kind === 'code') return;
    const view = tab.mode === 'edit' ? this.deps.splitView() : this.deps.inlineView();
    if (!view) {
      this.deps.showError(EDIT_MODE_FIRST);
      return;
    }
    if (this.dialogOpen) return;
    this.dialogOpen = true;
    let chosen: string | string[] | null;
    try {
      chosen = await this.deps.openDialog({ multiple: true, filters: [{ name: '图片', extensions: DIALOG_EXTENSIONS }] });
    } catch (error) {
      this.deps.showError(errorText(error));
      return;
    } finally {
      this.dialogOpen = false;
    }
    const paths = (Array.isArray(chosen) ? chosen : chosen ? [chosen] : []).filter((p) => typeof p === 'string' && p !== '');
    if (paths.length === 0) return;
    await this.importPaths(paths, view);
  }
}
