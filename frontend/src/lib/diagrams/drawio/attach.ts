// Connects a window's diagram blocks: drawn after each render (their step comes after mermaid's),
// redrawn on a theme change, and edited in the panel on a "drawio-edit" event. The editor
// writes into the tab and the block it was opened for: a tab switched meanwhile (a file
// opened from a second launch or the tray) never receives the block.

import type { TabHooks } from '$lib/tabs/hooks';
import { tick } from 'svelte';
import type { AfterRenderStep, ReadingAttachment } from '$lib/reading/attach';
import { restHolds } from '$lib/reading/heldRest';
import { renderForKind } from '$lib/shell/renderer';
import type { Shell } from '$lib/shell/shell.svelte';
import { errorText } from '$lib/common/errors';
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import type { ThemeState } from '$lib/themes/themes.svelte';
import { rerenderDiagrams, renderDiagrams } from './blocks';
import { extractModel } from './codec';
import { fencedText, findPlace, NOT_WRITTEN_TEXT, placeOf, writeFenced } from './writeback';
import type { OpenEditor } from './editor';
import { libraryRequested } from './graph';
import './drawio.css';

export interface DrawioAttachment {
  /** Draw.io blocks drawn after each render. */
  afterRender: AfterRenderStep;
  /** Opens the editor for a drawn block (the context menu's "编辑框图" calls this too). */
  edit(pre: HTMLElement): Promise<void>;
  /** Whether the diagram library was loaded in this window. */
  libraryLoaded(): boolean;
  /** The open panel, if any. */
  current(): OpenEditor | null;
  /**
   * The tab life cycle's step: before another tab shows (a file forwarded by a second launch,
   * the tray's recent file), the open panel closes as a click outside it does, writing its
   * change back, so the active tab never changes under it.
   */
  hooks: TabHooks;
  detach(): void;
}

function modelOf(text: string): string | null {
  try {
    return extractModel(text);
  } catch {
    return null;
  }
}

export function attachDrawio(shell: Shell, reading: ReadingAttachment, themes: ThemeState): DrawioAttachment {
  const ws = shell.workspace;
  const deps = { palette: (id: string) => themes.colors(id) };
  let open: OpenEditor | null = null;

  themes.onThemeChange((id) => rerenderDiagrams(document, id, deps));

  async function edit(pre: HTMLElement): Promise<void> {
    const tab = ws.active;
    if (!tab || open) return;
    // The block is where the renderer saw it, inside its quotes and list items, and must hold
    // what was drawn; later writes expect the text written last.
    let place = placeOf(pre, reading.view.articleOf(tab.id) ?? document.body);
    // Write-backs render the view again under the panel; closing comes back to this offset.
    const top = readingArea()?.scrollTop ?? 0;
    let expected = place ? fencedText(tab.source, place) : null;
    if (expected !== null && modelOf(expected) !== pre.dataset.drawioSrc) expected = null;
    // A live editor of the tab: whatever reads the tab's text (a close, a save, the quit
    // question) has a change still waiting for its write-back delay written first.
    let editor: OpenEditor | null = null;
    // A tab closed by other means than the panel (the native menu, a window's close) ends the
    // panel with it: the close read the waiting change first, or the user chose to drop it.
    const detachLive = ws.text.attach(tab.id, { flush: () => editor?.flush(), show: () => {}, closed: () => editor?.discard() });
    try {
      // The editor's code is loaded with its first opening.
      const { openDiagramEditor } = await import('./editor');
      editor = open = await openDiagramEditor(pre, {
        palette: deps.palette,
        onWriteBack: (text) => {
          // The tab's latest text (an editor of the tab may hold newer text than `source`).
          const current = ws.tabs.includes(tab) ? ws.text.read(tab) : null;
          const at = current !== null && expected !== null ? findPlace(current, place, expected, (s) => renderForKind('md', s)) : null;
          const written = at && writeFenced(current!, at, text);
          if (!written) {
            shell.showError(NOT_WRITTEN_TEXT);
            return false;
          }
          place = written.place;
          expected = text;
          // Through the tab's text owner: every view and editor of the tab shows the new text.
          if (written.source !== current) void ws.text.write(tab, written.source).catch((error: unknown) => shell.showError(errorText(error)));
          return true;
        },
        onClosed: () => {
          detachLive();
          open = null;
          if (ws.tabs.includes(tab)) void redraw(tab, top);
        },
      });
      // The tab closed while the editor's code was loading.
      if (open && !ws.tabs.includes(tab)) open.discard();
      if (!open) detachLive();
    } catch (error) {
      detachLive();
      open = null;
      shell.showError(errorText(error));
    }
  }

  const readingArea = () => document.querySelector<HTMLElement>('.content-wrap');

  /** The tab drawn again from its source, back at the reading area's scroll offset `top`. */
  async function redraw(tab: DocumentTab, top: number): Promise<void> {
    const area = readingArea();
    tab.html = renderForKind(tab.kind, tab.source);
    await tick();
    if (ws.activeId === tab.id) await reading.view.afterRender(tab);
    if (area) area.scrollTop = top;
  }

  const onEdit = (e: Event) => {
    const pre = (e.target as HTMLElement | null)?.closest?.<HTMLElement>('pre.drawio-rendered');
    if (pre) void edit(pre);
  };
  document.addEventListener('drawio-edit', onEdit);
  return {
    afterRender: {
      name: 'draw.io diagrams',
      run: (article) => renderDiagrams(article, themes.current, deps),
      needsWhole: (article) => restHolds(article, 'language-drawio'),
    },
    edit,
    libraryLoaded: libraryRequested,
    current: () => open,
    hooks: { hiding: () => open?.close() },
    detach: () => {
      document.removeEventListener('drawio-edit', onEdit);
      open?.close();
    },
  };
}
