// Markdown to HTML: a whole document, the preview of a long one's first screen, and a large
// document in parts of whole blocks so that its start shows before the rest is rendered.

import { lexInSteps } from './steppedLexing';
import { mayHoldShortcodes } from './emoji';
import { sourceLineAnnotator, type LineToken } from './sourceLines';
import { balanced, mayCut } from './htmlBalance';
import { documentTokens, forDocument, marked, replaceEmojiInTokens, withoutBom } from './markdownSyntax';
import { addSegment, joinSegments, renderSegments, segmentsOf, sourceHoldsHtml, TAG_START, type HtmlSegments } from './segments';

/**
 * Renders a Markdown document; every block carries its source lines. Formulas are light
 * stand-ins in a large document, typeset in a small one, unless `lightFormulas` says.
 */
export function renderMarkdown(source: string, lightFormulas?: boolean): string {
  if (!sourceHoldsHtml(source)) return unsanitizedHtml(source, lightFormulas);
  return joinSegments(forDocument(source, () => renderSegments(documentTokens(source), { open: balanced() }), lightFormulas));
}

function unsanitizedHtml(source: string, lightFormulas?: boolean): string {
  return forDocument(source, () => marked.parser(documentTokens(source)), lightFormulas);
}

/**
 * The start of a long source to preview its first screen: at least `chars` characters, or
 * `lines` lines when those end sooner, up to the next blank line (null when that is the whole
 * source).
 */
export function previewSource(source: string, chars: number, lines = Infinity): string | null {
  let from = chars;
  for (let line = 0, end = -1; line < lines; line++) {
    end = source.indexOf('\n', end + 1);
    if (end < 0 || end >= chars) break;
    if (line === lines - 1) from = end;
  }
  const blank = source.indexOf('\n\n', from);
  return blank < 0 ? null : source.slice(0, blank + 1);
}

/** The source characters the first part of a document (and its preview) covers: about a screen. */
export const FIRST_PART_CHARS = 4000;

/**
 * The segments of a long source's preview (null when there is none). Like the parts, its
 * HTML of the author's is sanitised where it is shown: the rendering worker has no DOM.
 */
export function renderPreview(source: string, chars: number, lines?: number): HtmlSegments | null {
  const head = previewSource(source, chars, lines);
  return head === null ? null : segmentsOf(head, documentTokens(head));
}

/** One part of a document's HTML and how far into the source it reaches (0 to 1). */
export interface HtmlPart {
  html: HtmlSegments;
  progress: number;
}

/**
 * A block holding HTML counts this many times its length towards a part's size: the page
 * sanitises its HTML as the part arrives, and a part holding much of it stays a short task.
 */
const HTML_BLOCK_WEIGHT = 4;

/**
 * A document's HTML in parts of whole top-level blocks, so that a large document can be
 * shown before all of it is rendered: the first part covers about `firstChars` characters of
 * source, each later one about `partChars` (a block holding HTML counting several times). Joined, the parts' segments are what
 * renderMarkdown joins. In a source that holds HTML, parts are only cut where every element
 * opened before has closed, so that no run to sanitise spans two parts.
 */
export function* renderMarkdownParts(source: string, firstChars: number, partChars: number): Generator<HtmlPart> {
  // The block structure first, then each part's inline content just before it is rendered:
  // the first part is ready long before the whole document is lexed.
  const text = withoutBom(source);
  const lexing = lexInSteps(text, marked.defaults);
  const annotate = sourceLineAnnotator(text);
  const tokens = lexing.tokens;
  const total = tokens.reduce((sum, token) => sum + token.raw.length, 0) || 1;
  const tags = { open: balanced() };
  let held: HtmlSegments = [];
  let from = 0;
  let size = 0;
  let through = 0;
  let limit = firstChars;
  const holdsHtml = sourceHoldsHtml(source);
  const emoji = mayHoldShortcodes(text);
  for (let i = 0; i < tokens.length; i++) {
    const raw = tokens[i].raw;
    size += holdsHtml && TAG_START.test(raw) ? raw.length * HTML_BLOCK_WEIGHT : raw.length;
    through += raw.length;
    const last = i === tokens.length - 1;
    // Consecutive top-level text tokens form one paragraph: never cut between them.
    if ((size >= limit && !(tokens[i].type === 'text' && tokens[i + 1]?.type === 'text')) || last) {
      lexing.inlineThrough(i);
      const part = tokens.slice(from, i + 1);
      annotate(part as LineToken[]);
      if (emoji) replaceEmojiInTokens(part);
      const segments = segmentsOf(source, part, tags);
      from = i + 1;
      size = 0;
      limit = partChars;
      held = appendSegments(held, segments);
      if (!mayCut(tags.open) && !last) continue;
      yield { html: held, progress: through / total };
      held = [];
    }
  }
  if (tokens.length === 0) yield { html: [''], progress: 1 };
}

/** Segments followed by more: a run meets the next one of its kind (a run to sanitise goes on across a part). */
function appendSegments(before: HtmlSegments, after: HtmlSegments): HtmlSegments {
  if (before.length === 0) return after;
  after.forEach((html, i) => addSegment(before, i % 2 === 1, html));
  return before;
}
