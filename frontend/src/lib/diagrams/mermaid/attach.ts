// Connects a window's diagrams to its shell: their step after each render, a look again when a tab becomes active (a declined prompt returns), and the redraw
// when the theme changes.

import * as native from '$lib/native';
import type { AfterRenderStep, ReadingAttachment } from '$lib/reading/attach';
import { restHolds } from '$lib/reading/heldRest';
import type { Shell } from '$lib/shell/shell.svelte';
import type { DocumentTab } from '$lib/tabs/document-tab.svelte';
import type { TabHooks } from '$lib/tabs/hooks';
import type { ThemeState } from '$lib/themes/themes.svelte';
import { DiagramState } from './diagrams.svelte';
import { mermaidSources, type MermaidEngine } from './mermaid';

export function attachDiagrams(shell: Shell, reading: ReadingAttachment, themes: ThemeState): DiagramState {
  const view = reading.view;
  const activeBody = () => {
    const tab = shell.workspace.active;
    return tab && tab.kind !== 'code' ? view.articleOf(tab.id) : null;
  };
  const diagrams = new DiagramState({
    invoke: native.invoke,
    fileAddress: native.convertFileSrc,
    sources: () => mermaidSources(native.sites()),
    engine: () => (globalThis as { mermaid?: MermaidEngine }).mermaid,
    palette: (id) => themes.colors(id),
    activeBody,
    currentTheme: () => themes.current,
    viewer: {
      scrollToAnchor: (id, from) => {
        const scope = from.closest<HTMLElement>('article.markdown-body') ?? document.body;
        const target = [...scope.querySelectorAll<HTMLElement>('[id]')].find((e) => e.id === id);
        if (target) view.scrollToElement(target);
      },
      openExternal: (url) => {
        native.invoke('plugin:opener|open_url', { url }).catch(() => window.open(url, '_blank'));
      },
    },
  });

  themes.onThemeChange((id) => diagrams.themeChanged(id));
  return diagrams;
}

/** Mermaid diagrams drawn after each render (first: later steps place things over them). */
export function mermaidAfterRender(diagrams: DiagramState): AfterRenderStep {
  return {
    name: 'mermaid diagrams',
    run: (article) => diagrams.renderMermaidStep(article),
    needsWhole: (article) => restHolds(article, 'language-mermaid'),
  };
}

/** The diagrams' step in the tab life cycle: a tab that becomes active is looked at again. */
export function diagramTabHooks(shell: Shell, reading: ReadingAttachment, diagrams: DiagramState): TabHooks {
  return {
    activated: (tab) => {
      diagrams.activeChanged();
      if ((tab as DocumentTab).kind === 'code') return;
      requestAnimationFrame(() => {
        const article = reading.view.articleOf(tab.id);
        if (article && shell.workspace.activeId === tab.id) void diagrams.renderMermaidStep(article);
      });
    },
  };
}
