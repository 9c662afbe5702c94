// The renderer: Markdown and plain text to the HTML the views and exports show.
import 'katex/dist/katex.min.css';
import { renderMarkdown } from './markdown';
import { renderPlainText } from './plainText';
import { ensureRenderLibraries } from './libraries';
import { warmUp } from './warmUp';
import { afterNextFrame } from '$lib/tasks/next';

export { FIRST_PART_CHARS, renderMarkdown, renderPreview } from './markdown';
export { joinSegments, sanitizeHtml, sourceHoldsHtml, type HtmlSegments } from './segments';
export { MarkdownBlocks, markdownBlockSources, renderMarkdownBlocks, type BlockDocument, type BlockSource, type RenderedBlock } from './markdownBlocks';
export { backgroundRenderer, offerEncoded } from './background';
export { dropStart, firstScreenDrawn, offerStart, renderFirstScreen, takeFirstScreen } from './firstScreen';
export { renderPlainText, cjkRatio } from './plainText';
export { renderDisplayMath } from './math';
export { ensureRenderLibraries, renderReady } from './libraries';
export { typesetAll } from './formulas';
export { EMOJI, replaceEmoji } from './emoji';
export { safeUrl } from './linkPolicy';
export { MAX_NESTING, TABLE_REST_CLASS } from './markdownSyntax';
export { paddingBound } from './tableTokenizer';

/**
 * Loads the renderer's libraries and, while `idle` holds (nothing is open or opening), warms
 * the renderer and the reading view's fonts up for the first document, its sample readied as
 * an article is (`ready`; see `warmUp`).
 */
export async function prepareRenderer(idle: () => boolean, ready?: (article: Element) => void): Promise<void> {
  await ensureRenderLibraries();
  await warmUp(document, renderMarkdown, afterNextFrame, idle, ready);
}

/** The HTML of a tab's text by its kind; source code is shown by the code viewer instead. */
export function renderForKind(kind: string, source: string): string {
  if (kind === 'txt') return renderPlainText(source);
  if (kind === 'code') return '';
  return renderMarkdown(source);
}
