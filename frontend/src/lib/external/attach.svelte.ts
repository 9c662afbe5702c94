// Connects the external-change checks to a window's shell: the poller (every 1.5 s, on
// window focus, after each tab switch), the guard before the automatic save, and the change
// bar's "查看变更" through the block compare.

import { tick } from 'svelte';
import * as native from '$lib/native';
import { blocksFromHtml, blocksFromText } from '$lib/compare/blockDiff';
import { BEFORE_NAME } from '$lib/compare/compare.svelte';
import type { CompareAttachment } from '$lib/compare/attach.svelte';
import type { EditorsAttachment } from '$lib/editor/attach.svelte';
import { backgroundRenderer, ensureRenderLibraries, joinSegments, renderForKind } from '$lib/render';
import type { TabHooks } from '$lib/tabs/hooks';
import type { Shell } from '$lib/shell/shell.svelte';
import { readMarkdown } from '$lib/shell/renderer';
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import { ExternalChanges, POLL_INTERVAL_MS } from './external.svelte';

export interface ExternalAttachment {
  changes: ExternalChanges<DocumentTab>;
  /** Its steps in the tab life cycle: a check after each tab switch, the guards before saves. */
  hooks: TabHooks;
  /** "查看变更": the text before the last reload beside the tab as it is now. */
  viewChanges(tab: DocumentTab): Promise<void> | void;
  detach(): void;
}

/** `editors`: split editing, which a reload leaves. */
export function attachExternal(
  shell: Shell,
  compare: CompareAttachment,
  editors: Pick<EditorsAttachment, 'splitTopLine' | 'dropSplitEdit'>,
): ExternalAttachment {
  const ws = shell.workspace;
  const changes = new ExternalChanges<DocumentTab>({
    invoke: native.invoke,
    readMarkdown,
    activeTab: () => ws.active,
    autoReload: () => shell.prefs.prefs.autoReloadExternal,
    readText: (tab) => ws.text.read(tab),
    writeText: (tab, text, dirty) => ws.text.write(tab, text, { dirty }),
    settle: () => tick(),
    contentArea: () => document.querySelector<HTMLElement>('.content-wrap'),
    tabBody: (tab) => document.querySelector<HTMLElement>(`.content-wrap article[data-tab-id="${tab.id}"]`),
    showError: (text) => shell.showError(text),
    toast: (text, ms) => shell.reloadNotice.show(text, ms),
    reloaded: (tab) => {
      // The edits the reload replaced were given up on purpose.
      shell.hooks.dropDraft?.(tab.filePath);
      compare.documentChanged();
    },
    // A reload leaves split editing without its question: the user chose the text on disk.
    editors: {
      splitTopLine: () => editors.splitTopLine(),
      leaveSplitEditing: () => editors.dropSplitEdit(),
    },
    // In the window's rendering worker: the text is a large document's (whose HTML is still
    // coming in parts), and rendering it on the page would hold the window.
    renderHtml: async (kind, source) => {
      let parts: string[] = [];
      const job = backgroundRenderer(renderForKind).render(kind, source, (html, _progress, restart) => {
        if (restart) parts = [];
        parts.push(joinSegments(html));
      });
      return (await job.done) ? parts.join('') : null;
    },
  });
  const cleanups: (() => void)[] = [];
  if (shell.compare) return { changes, hooks: {}, viewChanges: () => {}, detach: () => {} };

  const poll = () => void changes.pollExternalChange();
  const timer = setInterval(poll, POLL_INTERVAL_MS);
  cleanups.push(() => clearInterval(timer));
  window.addEventListener('focus', poll);
  cleanups.push(() => window.removeEventListener('focus', poll));

  return {
    changes,
    hooks: {
      activated: () => poll(),
      mayAutoSave: (tab) => changes.mayAutoSave(tab),
      // No save the user asks for writes over a change on disk without the question.
      mayOverwrite: (tab) => changes.mayOverwrite(tab),
    },
    viewChanges: async (tab) => {
      const before = tab.prevSource ?? '';
      await ensureRenderLibraries();
      compare.state.startCompare(
        {
          name: BEFORE_NAME,
          sub: tab.filePath,
          from: 'tab',
          blocks: tab.kind === 'md' ? blocksFromHtml(renderForKind('md', before)) : blocksFromText(before),
        },
        compare.state.tabSide(tab),
      );
    },
    detach: () => {
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}
