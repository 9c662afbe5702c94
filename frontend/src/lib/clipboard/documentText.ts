// The plain text of a rendered document as copy gives it: the document's own text only (the
// reading view's controls inside it, such as the code blocks' copy buttons and the diagram
// toolbars, left out), formulas as their TeX, code as written, blocks on lines of their own,
// table cells separated by tabs. It is read from the nodes alone (no layout), so a part an
// article holds back, parsed apart, gives the same text as once it is in the page, and a whole
// document's text can be built block by block (`TextWriter`).

import { READING_CHROME_SELECTOR } from '$lib/export/chrome';

/** Elements whose text is never the document's: the reading view's controls, scripts, spacers. */
export const NOT_TEXT_SELECTOR = `${READING_CHROME_SELECTOR}, script, style, template, .held-gap`;

/** Blocks set apart from what follows by an empty line. */
const PARAGRAPHS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'PRE', 'TABLE', 'BLOCKQUOTE', 'HR', 'FIGURE', 'DL']);
/** Blocks on lines of their own. */
const BLOCKS = new Set([
  ...PARAGRAPHS,
  'DIV', 'UL', 'OL', 'LI', 'TR', 'THEAD', 'TBODY', 'TFOOT', 'CAPTION', 'DT', 'DD', 'DETAILS', 'SUMMARY', 'SECTION', 'ARTICLE',
  'HEADER', 'FOOTER', 'NAV', 'ASIDE', 'MAIN', 'FIGCAPTION', 'ADDRESS', 'CENTER', 'FIELDSET', 'LEGEND', 'MENU',
]);
const CELLS = new Set(['TD', 'TH']);
/** Elements whose text is kept as written (spaces and line breaks). */
const PREFORMATTED = new Set(['PRE', 'TEXTAREA', 'LISTING', 'XMP', 'PLAINTEXT']);

const SPACES = /[ \t\n\r\f]+/g;

/**
 * Builds the text of a run of nodes, node after node. Line breaks between blocks are kept as
 * a count still to write and written before the next text, so that nothing stands before the
 * first text or after the last, and a list's items that end inside a paragraph give one line
 * break, not two.
 */
export class TextWriter {
  private readonly out: string[] = [];
  private breaks = 0;
  private started = false;
  /** Whether the text written last ends in a space (collapsed spaces then add none). */
  private space = true;

  /**
   * Writes the text of `node` (a fragment, an element or a text node); `context`: an element
   * that node stands in (a range's clone keeps none of the ancestors that decide how its text
   * reads: a code block, a formula).
   */
  write(node: Node, context?: Element | null): void {
    const formula = context?.closest('[data-tex]');
    if (formula) return this.formula(formula);
    this.node(node, !!context?.closest('pre, textarea'));
  }

  /** The text written so far (without the line breaks and spaces that end it). */
  text(): string {
    return this.out.join('').trimEnd();
  }

  private breakAtLeast(count: number): void {
    if (this.started) this.breaks = Math.max(this.breaks, count);
  }

  private emit(text: string, preformatted: boolean): void {
    if (text === '') return;
    if (!preformatted) {
      text = text.replace(SPACES, ' ');
      if (text === ' ') {
        if (this.space || this.breaks > 0) return;
        this.out.push(' ');
        this.space = true;
        return;
      }
      if (text.startsWith(' ') && (this.space || this.breaks > 0 || !this.started)) text = text.slice(1);
    }
    if (this.breaks > 0) {
      // A space left before a line break goes, and line breaks written already (a code
      // block's last) count towards those asked for.
      const last = this.out.length - 1;
      if (this.out[last].endsWith(' ')) this.out[last] = this.out[last].slice(0, -1);
      const end = this.out[last];
      let written = 0;
      while (written < end.length && end[end.length - 1 - written] === '\n') written++;
      if (this.breaks > written) this.out.push('\n'.repeat(this.breaks - written));
      this.breaks = 0;
    }
    this.out.push(text);
    this.started = true;
    this.space = !preformatted && text.endsWith(' ');
  }

  /** A line break or a tab: the space before it goes, and so do the spaces after it. */
  private separator(text: string): void {
    const last = this.out.length - 1;
    if (this.breaks === 0 && last >= 0 && this.out[last].endsWith(' ')) this.out[last] = this.out[last].slice(0, -1);
    this.emit(text, true);
    this.space = true;
  }

  private formula(element: Element): void {
    const tex = element.getAttribute('data-tex') ?? '';
    const display = element.classList.contains('katex-display') || !!element.parentElement?.classList.contains('katex-display');
    if (display) {
      this.breakAtLeast(1);
      this.emit(`$$${tex}$$`, true);
      this.breakAtLeast(1);
    } else this.emit(`$${tex}$`, true);
  }

  private node(node: Node, preformatted: boolean): void {
    if (node.nodeType === 3) return this.emit((node as Text).data, preformatted);
    if (node.nodeType !== 1 && node.nodeType !== 11) return;
    if (node.nodeType === 1) {
      const element = node as Element;
      if (element.matches(NOT_TEXT_SELECTOR)) return;
      if (element.hasAttribute('data-tex')) return this.formula(element);
      const name = element.tagName;
      if (name === 'BR') return this.separator('\n');
      const paragraph = PARAGRAPHS.has(name);
      const block = paragraph || BLOCKS.has(name);
      if (block) this.breakAtLeast(paragraph ? 2 : 1);
      else if (CELLS.has(name) && element.previousElementSibling) this.separator('\t');
      const pre = preformatted || PREFORMATTED.has(name);
      for (let child = node.firstChild; child; child = child.nextSibling) this.node(child, pre);
      if (block) this.breakAtLeast(paragraph ? 2 : 1);
      return;
    }
    for (let child = node.firstChild; child; child = child.nextSibling) this.node(child, preformatted);
  }
}

/** The text of a node (and of what it holds), as copy gives it. */
export function documentText(node: Node): string {
  const writer = new TextWriter();
  writer.write(node);
  return writer.text();
}

/** The text of a range of a rendered document, as copy gives it. */
export function rangeText(range: Range): string {
  const common = range.commonAncestorContainer;
  const context = common.nodeType === 1 ? (common as Element) : common.parentElement;
  const writer = new TextWriter();
  writer.write(range.cloneContents(), context);
  return writer.text();
}
