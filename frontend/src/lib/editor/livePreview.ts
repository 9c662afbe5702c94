// The in-place editor's rendering of Markdown syntax: marks hidden, text styled, list bullets,
// check boxes and rules drawn. Decorations cover only the visible ranges and are rebuilt
// only when the document or the viewport changes (not on cursor moves).
import { syntaxTree } from '@codemirror/language';
import type { Extension, Range } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import type { SyntaxNodeRef } from '@lezer/common';

const NAMED_ENTITIES: Readonly<Record<string, string>> = {
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
  nbsp: ' ',
  copy: '©',
  reg: '®',
  trade: '™',
  hellip: '…',
  mdash: '—',
  ndash: '–',
  times: '×',
  divide: '÷',
};

/** The character an entity stands for, or the entity itself when it is not one the preview knows. */
export function decodeEntity(entity: string): string {
  const m = /^&(?:#(\d+)|#[xX]([0-9A-Fa-f]+)|([A-Za-z]+));$/.exec(entity);
  if (!m) return entity;
  if (m[3] !== undefined) return NAMED_ENTITIES[m[3].toLowerCase()] ?? entity;
  const code = m[1] !== undefined ? parseInt(m[1], 10) : parseInt(m[2], 16);
  return code >= 1 && code <= 0x10ffff ? String.fromCodePoint(code) : entity;
}

const NODE_CLASSES: Readonly<Record<string, string>> = {
  StrongEmphasis: 'cm-lp-strong',
  Emphasis: 'cm-lp-em',
  InlineCode: 'cm-lp-code',
  Strikethrough: 'cm-lp-strike',
  Link: 'cm-lp-link',
  Image: 'cm-lp-image',
  ATXHeading1: 'cm-lp-h1',
  ATXHeading2: 'cm-lp-h2',
  ATXHeading3: 'cm-lp-h3',
  ATXHeading4: 'cm-lp-h4',
  ATXHeading5: 'cm-lp-h5',
  ATXHeading6: 'cm-lp-h6',
  SetextHeading1: 'cm-lp-h1',
  SetextHeading2: 'cm-lp-h2',
  Blockquote: 'cm-lp-quote',
  FencedCode: 'cm-lp-pre',
  CodeBlock: 'cm-lp-pre',
  ListItem: 'cm-lp-li',
};

const HIDDEN_MARKS = new Set(['HeaderMark', 'EmphasisMark', 'StrikethroughMark', 'CodeMark', 'QuoteMark', 'LinkMark', 'CodeInfo']);
const BULLETS = ['•', '◦', '▪'];

class TextWidget extends WidgetType {
  constructor(
    readonly text: string,
    readonly className: string,
  ) {
    super();
  }
  eq(other: TextWidget): boolean {
    return other.text === this.text && other.className === this.className;
  }
  toDOM(): HTMLElement {
    const span = document.createElement('span');
    span.className = this.className;
    span.textContent = this.text;
    return span;
  }
}

class RuleWidget extends WidgetType {
  eq(): boolean {
    return true;
  }
  toDOM(): HTMLElement {
    const span = document.createElement('span');
    span.className = 'cm-lp-hr';
    return span;
  }
}

const hide = Decoration.replace({});

function listDepth(node: SyntaxNodeRef): number {
  let depth = 0;
  for (let p = node.node.parent; p; p = p.parent) if (p.name === 'BulletList' || p.name === 'OrderedList') depth++;
  return depth;
}

function insideLink(node: SyntaxNodeRef): boolean {
  const parent = node.node.parent;
  return !!parent && (parent.name === 'Link' || parent.name === 'Image');
}

function buildDecorations(view: EditorView): DecorationSet {
  const doc = view.state.doc;
  const found: Range<Decoration>[] = [];
  /** Hides from..to, and one following space when asked. */
  const hideRange = (from: number, to: number, swallowSpace = false) => {
    if (swallowSpace && doc.sliceString(to, to + 1) === ' ') to++;
    if (to > from) found.push(hide.range(from, to));
  };
  for (const { from, to } of view.visibleRanges) {
    syntaxTree(view.state).iterate({
      from,
      to,
      enter(node) {
        const text = () => doc.sliceString(node.from, node.to);
        switch (node.name) {
          case 'ListMark': {
            const mark = text();
            const bullet = mark === '-' || mark === '*' || mark === '+';
            const shown = bullet ? BULLETS[(listDepth(node) - 1) % BULLETS.length] : mark;
            const cls = `cm-lp-listmark ${bullet ? 'cm-lp-listmark-ul' : 'cm-lp-listmark-ol'}`;
            let end = node.to;
            if (doc.sliceString(end, end + 1) === ' ') end++;
            found.push(Decoration.replace({ widget: new TextWidget(shown, cls) }).range(node.from, end));
            return false;
          }
          case 'TaskMarker': {
            const checked = /[xX]/.test(text());
            const widget = new TextWidget(checked ? '☑' : '☐', checked ? 'cm-lp-task checked' : 'cm-lp-task');
            found.push(Decoration.replace({ widget }).range(node.from, node.to));
            return false;
          }
          case 'HorizontalRule':
            found.push(Decoration.replace({ widget: new RuleWidget() }).range(node.from, node.to));
            return false;
          case 'Escape':
            hideRange(node.from, node.from + 1);
            return false;
          case 'Autolink': {
            const value = text();
            if (value.length > 2 && value.startsWith('<') && value.endsWith('>')) {
              hideRange(node.from, node.from + 1);
              hideRange(node.to - 1, node.to);
            }
            return false;
          }
          case 'Entity': {
            const value = text();
            const decoded = decodeEntity(value);
            if (decoded !== value) {
              found.push(Decoration.replace({ widget: new TextWidget(decoded, 'cm-lp-entity') }).range(node.from, node.to));
            }
            return false;
          }
        }
        const cls = NODE_CLASSES[node.name];
        if (cls && node.to > node.from) found.push(Decoration.mark({ class: cls }).range(node.from, node.to));
        if (HIDDEN_MARKS.has(node.name)) {
          hideRange(node.from, node.to, node.name === 'HeaderMark' || node.name === 'QuoteMark');
        } else if ((node.name === 'URL' || node.name === 'LinkTitle') && insideLink(node)) {
          hideRange(node.from, node.to);
        }
        return undefined;
      },
    });
  }
  return Decoration.set(found, true);
}

const livePreviewPlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = buildDecorations(view);
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged || syntaxTree(update.startState) !== syntaxTree(update.state)) {
        this.decorations = buildDecorations(update.view);
      }
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

const livePreviewTheme = EditorView.baseTheme({
  '.cm-lp-strong': { fontWeight: '700' },
  '.cm-lp-em': { fontStyle: 'italic' },
  '.cm-lp-strike': { textDecoration: 'line-through' },
  '.cm-lp-code': {
    fontFamily: 'var(--font-mono)',
    fontSize: '0.92em',
    background: 'var(--color-inline-code-bg)',
    borderRadius: '3px',
    padding: '1px 3px',
  },
  '.cm-lp-link': { color: 'var(--color-accent)', textDecoration: 'underline', textUnderlineOffset: '2px' },
  '.cm-lp-image': { color: 'var(--color-accent)', borderBottom: '1px dashed var(--color-accent)' },
  '.cm-lp-h1': { fontSize: '1.7em', fontWeight: '700' },
  '.cm-lp-h2': { fontSize: '1.42em', fontWeight: '700' },
  '.cm-lp-h3': { fontSize: '1.2em', fontWeight: '700' },
  '.cm-lp-h4': { fontSize: '1.08em', fontWeight: '700' },
  '.cm-lp-h5, .cm-lp-h6': { fontSize: '1em', fontWeight: '700' },
  '.cm-lp-quote': { color: 'var(--color-muted)' },
  '.cm-lp-pre': { fontFamily: 'var(--font-mono)' },
  '.cm-lp-listmark': { display: 'inline-block', minWidth: '1em' },
  '.cm-lp-listmark-ol': { color: 'var(--color-muted)', marginRight: '2px' },
  '.cm-lp-task': { fontSize: '0.95em', marginRight: '3px' },
  '.cm-lp-task.checked': { color: 'var(--color-accent)' },
  '.cm-lp-hr': { display: 'inline-block', width: '100%', borderTop: '1px solid var(--color-table-border)', verticalAlign: 'middle' },
});

/** The live-preview extension when the syntax is hidden; nothing when it is shown. */
export function livePreview(showSyntax: boolean): Extension {
  return showSyntax ? [] : [livePreviewPlugin, livePreviewTheme];
}
