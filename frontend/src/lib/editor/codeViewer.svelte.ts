// The read-only view of a source-code tab, highlighted with the registry's grammar of the
// tab's language, switchable from the status bar. Only the current tab has a viewer; a
// generation counter drops a creation that a newer creation or a destruction overtook.
import type { EditorView } from '@codemirror/view';
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import { lineBreakOf, type LiveEditor } from '$lib/tabs/tab-text';
import { released } from '$lib/memory/held';

type Cm = typeof import('./cm');

export interface CodeViewerDeps {
  /** The element of a code tab (`data-code-tab`). */
  tabElement(tabId: number): HTMLElement | null;
  activeTab(): DocumentTab | null;
  autoWrap(): boolean;
  /** Reading progress of the current tab. */
  updateProgress(): void;
  /** Registers the viewer as the live editor of its tab, so a reload reaches it. */
  attachLive?(tabId: number, editor: LiveEditor): () => void;
  loadCm?(): Promise<Cm>;
}

interface ViewerRecord {
  tabId: number;
  theme: string;
  view: EditorView;
  onScroll: () => void;
  detachLive: () => void;
}

export class CodeViewer {
  private record: ViewerRecord | null = null;
  private generation = 0;
  private cm: Cm | null = null;

  constructor(private readonly deps: CodeViewerDeps) {}

  private async loadCm(): Promise<Cm> {
    this.cm ??= await (this.deps.loadCm ?? (() => import('./cm')))();
    return this.cm;
  }

  get view(): EditorView | null {
    return this.record?.view ?? null;
  }

  get tabId(): number | null {
    return this.record?.tabId ?? null;
  }

  /** The watcher's step: the current tab, its kind and mode, and the theme id decide. */
  follow(tab: DocumentTab | null, themeId: string): void {
    if (!tab || tab.kind !== 'code' || tab.mode !== 'read') {
      if (this.record) this.closeCodeViewer();
      return;
    }
    if (this.record && this.record.tabId === tab.id && this.record.theme === themeId) return;
    this.closeCodeViewer();
    void this.openCodeViewer(tab, themeId);
  }

  async openCodeViewer(tab: DocumentTab, themeId: string): Promise<void> {
    const host = this.deps.tabElement(tab.id);
    if (!host) return;
    const generation = ++this.generation;
    const cm = await this.loadCm();
    let view: EditorView;
    try {
      view = await cm.createCodeView({
        parent: document.createElement('div'),
        doc: tab.source,
        lineBreak: lineBreakOf(tab.source),
        language: tab.codeLang,
        autoWrap: this.deps.autoWrap(),
        themeId,
      });
    } catch {
      return;
    }
    if (generation !== this.generation || !host.isConnected) {
      view.destroy();
      return;
    }
    host.replaceChildren(view.dom);
    const onScroll = () => {
      tab.scrollTop = view.scrollDOM.scrollTop;
      if (this.deps.activeTab() === tab) this.deps.updateProgress();
    };
    view.scrollDOM.addEventListener('scroll', onScroll, { passive: true });
    const show = (text: string) => {
      const change = cm.changeToShow(view.state, text);
      if (change) view.dispatch({ changes: change });
    };
    // A reload that came while the viewer was being built.
    show(tab.source);
    const detachLive = this.deps.attachLive?.(tab.id, { flush: () => {}, show }) ?? (() => {});
    this.record = { tabId: tab.id, theme: themeId, view, onScroll, detachLive };
    requestAnimationFrame(() => {
      if (this.record?.view === view) view.scrollDOM.scrollTop = tab.scrollTop;
    });
    this.deps.updateProgress();
  }

  closeCodeViewer(): void {
    this.generation++;
    const record = this.record;
    this.record = null;
    if (!record) return;
    record.detachLive();
    try {
      record.view.scrollDOM.removeEventListener('scroll', record.onScroll);
      record.view.dom.remove();
      record.view.destroy();
    } catch {
      // a view that failed half-way is simply dropped
    }
    released('code-viewer', record.tabId, record.view);
  }

  /** The status bar's language choice for the current code tab. */
  async setCodeLanguage(lang: string): Promise<void> {
    const tab = this.deps.activeTab();
    if (!tab || tab.kind !== 'code') return;
    tab.codeLang = lang;
    const record = this.record;
    if (!record || record.tabId !== tab.id) return;
    try {
      const cm = await this.loadCm();
      if (this.record === record) await cm.setViewLanguage(record.view, lang);
    } catch {
      // the code stays without highlighting
    }
  }

  applyWordWrap(on: boolean): void {
    if (this.record && this.cm) this.cm.setWrap(this.record.view, on);
  }
}
