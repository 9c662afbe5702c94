// Connects the image viewer, the page's right-click menu, the clipboard commands and image
// insertion to a window's shell: their commands, Escape layers, the paste and image-click
// listeners and the native drop of image files on an editor.
import type { EditorView } from '@codemirror/view';
import * as native from '$lib/native';
import { NO_GESTURE_SELECTOR } from '$lib/comfort/gestures';
import type { EditorsAttachment } from '$lib/editor/attach.svelte';
import { overlays } from '$lib/notices/overlays';
import type { CommandMap } from '$lib/menus/commandMap';
import type { ContextMenus, OpenContextMenu } from '$lib/menus/contextMenus.svelte';
import { contextRegion } from '$lib/menus/contextRegion';
import { isFavorite } from '$lib/library/favorites';
import { LightboxState } from '$lib/lightbox/lightbox.svelte';
import { formatCombo } from '$lib/prefs';
import type { ReadingAttachment } from '$lib/reading/attach';
import type { Shell } from '$lib/shell/shell.svelte';
import { errorText } from '$lib/common/errors';
import { bodyMenuRows, type BodyMenuRow } from './bodyMenu';
import { inlineLocalImages, writeClipboard } from './clipboard';
import { attachDocumentSelection } from './documentSelection';
import { ImageInsertion } from './images';

/** The immersive outline, which the menu's outline row opens pinned. */
export interface ImmersiveOutline {
  shown(): boolean;
  showPinned(): void;
  hide(): void;
}

/** What the body menu's rows reach in other features. */
export interface BodyMenuPeers {
  /** The immersive outline, which the outline row opens pinned. */
  outline: ImmersiveOutline;
  /** Immersive mode on or off. */
  setImmersive(on: boolean): unknown;
  /** Opens the diagram editor for a rendered diagram. */
  editDiagram(target: HTMLElement): unknown;
}

export interface ClipboardAttachment {
  lightbox: LightboxState;
  images: ImageInsertion;
  menu: BodyMenuView;
  commands: Pick<CommandMap, 'writeClipboard' | 'copyRichText' | 'insertImagesFromDialog'>;
  /** A right click on the reading view that was no gesture: the body menu there. */
  rightClick(x: number, y: number, target: EventTarget | null): void;
  detach(): void;
}

/** The open body menu as its component reads it: the window's context menu of kind "body". */
export class BodyMenuView {
  diagram: HTMLElement | null = null;
  constructor(
    private readonly menus: ContextMenus,
    readonly rows: () => (BodyMenuRow | 'sep')[],
    readonly run: (id: string) => unknown,
  ) {}
  get at(): OpenContextMenu | null {
    return this.menus.of('body');
  }
  open(x: number, y: number, hasSelection: boolean): void {
    this.menus.open({ kind: 'body', x, y, hasSelection });
  }
  close(): void {
    this.menus.close('body');
  }
}

export const RICH_COPY_FAILED = '复制为富文本失败: ';
const IMAGE_DROP_EVENT = 'drop-image-files';

export function attachClipboard(
  shell: Shell,
  reading: ReadingAttachment,
  editors: EditorsAttachment,
  peers: BodyMenuPeers,
): ClipboardAttachment {
  const ws = shell.workspace;
  const outline = peers.outline;

  const lightbox = new LightboxState({
    invoke: (cmd, args) => native.invoke(cmd, args),
    saveDialog: (options) => native.saveDialog(options),
    showError: (text) => shell.showError(text),
    writeImage: (blob) => navigator.clipboard.write([new ClipboardItem({ [blob.type]: blob })]),
    // An image of the web is read as the page shows it: fetched and checked natively.
    fetch: (url) => fetch(native.checkedImageAddress(url)),
    closeBodyMenu: () => menu.close(),
  });

  const images = new ImageInsertion({
    activeTab: () => ws.active,
    invoke: (cmd, args) => native.invoke(cmd, args),
    openDialog: (options) => native.openDialog(options),
    showError: (text) => shell.showError(text),
    splitView: () => editors.split.view ?? null,
    inlineView: () => (editors.inline.isOpen ? editors.inline.view : null),
    readClipboard: () => navigator.clipboard.read(),
  });

  /** The reading view's selection as rich text, local images inside. */
  async function copyRichText(): Promise<void> {
    menu.close();
    const tab = ws.active;
    const article = tab ? reading.view.articleOf(tab.id) : null;
    const selection = window.getSelection();
    if (!tab || !article || !selection || selection.isCollapsed || selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);
    if (!article.contains(range.commonAncestorContainer)) return;
    const holder = document.createElement('div');
    holder.appendChild(range.cloneContents());
    try {
      const html = await inlineLocalImages(holder.innerHTML, {
        readDataUrl: (path) => native.invoke<string>('read_file_base64', { path }),
        resolve: tab.filePath ? (imgSrc) => native.invoke<string>('resolve_image_path', { mdPath: tab.filePath, imgSrc }) : undefined,
      });
      await writeClipboard(selection.toString(), html);
    } catch (error) {
      shell.showError(RICH_COPY_FAILED + errorText(error));
    }
  }

  const hint = (action: 'inkToggle' | 'edit' | 'inlineEdit' | 'immersive' | 'settings') => formatCombo(shell.shortcuts[action]);
  const outlineShown = () => (shell.immersive ? outline.shown() : shell.outlineShown);
  const rows = (): (BodyMenuRow | 'sep')[] => {
    const tab = ws.active;
    return bodyMenuRows({
      splitEditing: tab?.mode === 'edit',
      diagramTarget: menu.diagram !== null,
      inkMode: shell.inkMode,
      outlineShown: outlineShown(),
      immersive: shell.immersive,
      plainText: tab?.kind === 'txt',
      inlineMode: ws.inlineMode,
      favorite: !!tab?.filePath && isFavorite(shell.favorites, tab.filePath),
      hasSelection: menu.at?.hasSelection ?? false,
      secondary: shell.secondary,
      canMerge: !!tab && shell.canMoveTab(tab.id),
      hint,
    });
  };

  const editorCommand = (name: 'cut' | 'copy' | 'paste') => {
    const host = document.getElementById('editor-host');
    (host?.querySelector<HTMLElement>('.cm-content') ?? host)?.focus();
    document.execCommand(name);
  };

  const run = (id: string) => {
    const tab = ws.active;
    switch (id) {
      case 'cut':
      case 'copy':
      case 'paste':
        return editorCommand(id);
      case 'leaveSplit':
        return editors.leaveSplitEdit();
      case 'favorite':
        return shell.menuCommand('file_favorite');
      case 'editDiagram':
        return menu.diagram && peers.editDiagram(menu.diagram);
      case 'ink':
        return shell.menuCommand('tool_annotate');
      case 'outline':
        if (!shell.immersive) return shell.menuCommand('view_outline');
        return outline.shown() ? outline.hide() : outline.showPinned();
      case 'copyRich':
        return copyRichText();
      case 'split':
        return editors.enterSplitEdit();
      case 'inline':
        return shell.toggleInlineMode();
      case 'immersive':
        return peers.setImmersive(!shell.immersive);
      case 'merge':
        return tab && shell.mergeTabIntoMain(tab.id);
      case 'settings':
        return shell.menuCommand('tool_settings');
      case 'about':
        return shell.menuCommand('help_about');
    }
  };
  const menu: BodyMenuView = new BodyMenuView(shell.contextMenus, rows, run);

  function openBodyMenu(x: number, y: number): void {
    const selection = window.getSelection();
    menu.open(x, y, !!selection && !selection.isCollapsed && selection.toString().trim() !== '');
  }

  /** A right-click: the ordered checks, then the menu at the pointer. */
  function rightClick(x: number, y: number, target: EventTarget | null): void {
    if (lightbox.isOpen) {
      lightbox.closeMenu();
      return;
    }
    const el = target as HTMLElement | null;
    if (el?.closest?.('.drawio-edit-overlay, .drawio-fullscreen')) {
      menu.diagram = null;
      menu.close();
      return;
    }
    menu.diagram = el?.closest?.<HTMLElement>('pre.drawio-rendered') ?? null;
    openBodyMenu(x, y);
  }

  const cleanups: (() => void)[] = [attachDocumentSelection((text) => shell.showError(text))];
  const on = (target: EventTarget, event: string, handler: (e: Event) => void, capture = false) => {
    target.addEventListener(event, handler, capture);
    cleanups.push(() => target.removeEventListener(event, handler, capture));
  };

  // The browser's own menu never shows, and one of the page's menus opens, chosen by where the
  // click was. A right-click that the reading view's gesture handling decides at the release
  // reaches `openBodyMenu` from there; every other one opens here.
  on(window, 'contextmenu', (e) => {
    const event = e as MouseEvent;
    event.preventDefault();
    const hit = contextRegion(event.target);
    if (!hit) return;
    if (lightbox.isOpen) {
      lightbox.closeMenu();
      return;
    }
    if (hit.kind !== 'body') {
      shell.contextMenus.open({ ...hit, x: event.clientX, y: event.clientY });
      return;
    }
    const el = event.target as HTMLElement | null;
    const gestureTarget =
      !!el?.closest?.('.content-wrap') && ws.active?.mode === 'read' && !lightbox.isOpen && !el.closest(NO_GESTURE_SELECTOR);
    if (!gestureTarget) rightClick(event.clientX, event.clientY, event.target);
  });

  // A click on an image of the reading view or the split preview opens the viewer.
  on(document, 'click', (e) => {
    const img = (e.target as Element | null)?.closest?.('img');
    if (!img || img.closest('a') || shell.inkMode) return;
    if (!img.closest('.content-wrap article.markdown-body, .preview-pane article.markdown-body')) return;
    const src = img.currentSrc || img.getAttribute('src') || '';
    if (src) lightbox.openLightbox(src, img.getAttribute('alt') ?? '');
  });

  /** The Markdown editor an event target lies in, with its kind. */
  const editorOf = (target: EventTarget | null): { view: EditorView; split: boolean } | null => {
    const node = target as Node | null;
    const split = editors.split.view;
    if (split && node && split.dom.contains(node)) return { view: split, split: true };
    const inline = editors.inline.isOpen ? editors.inline.view : null;
    if (inline && node && inline.dom.contains(node)) return { view: inline, split: false };
    return null;
  };

  // Pastes and drops on the Markdown editors are decided before the editor sees them; one
  // that is taken over goes no further.
  const beforeEditor = <E extends Event>(type: string, take: (event: E, editor: { view: EditorView; split: boolean }) => boolean) =>
    on(
      window,
      type,
      (e) => {
        const editor = editorOf(e.target);
        if (editor && ws.active?.kind === 'md' && take(e as E, editor)) e.stopImmediatePropagation();
      },
      true,
    );
  beforeEditor<ClipboardEvent>('paste', (event, editor) =>
    editor.split ? images.pasteIntoSplit(event, editor.view) : images.pasteHtmlAsMarkdown(event, editor.view),
  );
  beforeEditor<DragEvent>('drop', (event, editor) => images.dropImages(event, editor.view));

  // Image files dropped on the window arrive from the native side with the drop point.
  void native
    .listen<{ paths?: unknown; x?: unknown; y?: unknown }>(IMAGE_DROP_EVENT, (event) => {
      const { paths, x, y } = event.payload ?? {};
      if (!Array.isArray(paths) || typeof x !== 'number' || typeof y !== 'number') return;
      const editor = editorOf(document.elementFromPoint(x, y));
      if (!editor) return;
      const at = editor.view.posAtCoords({ x, y });
      if (at !== null) editor.view.dispatch({ selection: { anchor: at } });
      void images.importPaths(paths.filter((p): p is string => typeof p === 'string'), editor.view);
    })
    .then((stop) => cleanups.push(stop))
    .catch(() => {});

  const stopEffects = $effect.root(() => {
    $effect(() => {
      // The viewer itself is a surface of the stack from its element; its menu closes first.
      if (lightbox.menu) return overlays.add('viewerMenu', () => lightbox.closeMenu());
    });
  });

  const test = (window as unknown as { __norvaTest?: Record<string, unknown> }).__norvaTest;
  if (test) Object.assign(test, { lightbox, bodyMenu: menu, images });

  return {
    lightbox,
    images,
    menu,
    commands: {
      writeClipboard: (text, html) => writeClipboard(text, html),
      copyRichText: () => copyRichText(),
      insertImagesFromDialog: () => images.insertImagesFromDialog(),
    },
    rightClick,
    detach: () => {
      stopEffects();
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}
