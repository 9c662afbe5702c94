// A document's own style sheets reach only its own article. The rules of a `<style>` the
// sanitiser kept are read by the engine's CSS parser and written back inside a scope rooted
// at the element holding the style (the article, for a style among its blocks). In a scope
// the engine matches a rule's selector only below the root, unless it names the root itself
// (`:scope`, a top-level `&`): such rules are dropped, so no rule of a document styles its
// article, anything outside it, or the app's own parts shown inside it (where the scope
// ends). Whatever the rules then do to the article's content (a fixed position, a huge
// z-index, a transform) stays inside the article, which contains its layout (see
// document.css).

import { ARTICLE_LAYERS } from '$lib/notices/layers';

/**
 * The app's own parts inside an article (copy buttons, diagram and editor toolbars, the
 * in-place editors): a document's rules end where they start.
 */
export const APP_PARTS_IN_ARTICLE = [
  '.copy-btn',
  '.mermaid-toolbar',
  '.drawio-toolbar',
  '.inline-bar',
  '.inline-editor-host',
  '.inline-math-preview',
  '.tbl-editor',
  '.tbl-bar',
].join(', ');

/** The spacers that stand in an article for its parts held back: no document's rule styles them either. */
const SPACERS = '.held-gap';

// Rules kept: style rules and the conditional rules that hold them. Every other at-rule names
// something for the whole page (fonts, animations, layers, pages, counter styles, imports) and
// is dropped.
const STYLE_RULE = 1;
const MEDIA_RULE = 4;
const SUPPORTS_RULE = 12;
const KEPT = new Set([STYLE_RULE, MEDIA_RULE, SUPPORTS_RULE]);

/** The declarations of a rule or a style attribute, as the engine's CSS parser gives them. */
export interface Declarations {
  /** How many (longhand) properties it declares, each named by `item`. */
  readonly length: number;
  item(index: number): string;
  getPropertyValue(name: string): string;
  getPropertyPriority(name: string): string;
  setProperty(name: string, value: string, priority?: string): void;
  removeProperty(name: string): string;
}

/** A rule as the engine's CSS parser gives it. */
export interface ParsedRule {
  readonly type: number;
  readonly cssText: string;
  /** A style rule's selector. */
  readonly selectorText?: string;
  /** A style rule's declarations. */
  readonly style?: Declarations;
  /** A conditional rule's rules (and a style rule's nested ones). */
  readonly cssRules?: ArrayLike<ParsedRule>;
}

/**
 * The highest stacking order a document's content may ask for. The app's own parts inside an
 * article, and the blocks that hold them, stack above it (document.css), so that nothing a
 * document positions covers them.
 */
export const DOCUMENT_Z_INDEX_LIMIT = ARTICLE_LAYERS.document;

const Z_INTEGER = /^[+-]?\d+$/;
const Z_KEYWORD = /^(?:auto|inherit|initial|unset|revert)$/i;

/**
 * A document's `z-index` value bounded: an integer is clamped to ±DOCUMENT_Z_INDEX_LIMIT, the
 * keywords that name no number of the document's stay; anything else (a variable, a
 * calculation, `revert-layer`) could reach past the bound and gives null (the declaration is
 * dropped).
 */
export function boundedZIndex(value: string): string | null {
  const text = value.trim();
  if (Z_KEYWORD.test(text)) return text;
  if (!Z_INTEGER.test(text)) return null;
  const n = Number(text);
  return String(Math.max(-DOCUMENT_Z_INDEX_LIMIT, Math.min(DOCUMENT_Z_INDEX_LIMIT, n)));
}

/**
 * Bounds the stacking of a document's declarations: `z-index` as `boundedZIndex` says. In a
 * style attribute (`attribute`), no declaration keeps `!important`: an attribute's important
 * declaration would win over the app's own rules for the blocks that hold its parts (their
 * position, stacking order and everything that would make them stacking contexts; in a style
 * sheet it cannot). True when anything changed.
 */
export function boundStacking(style: Declarations, attribute = false): boolean {
  let changed = false;
  const z = style.getPropertyValue('z-index');
  if (z !== '') {
    const bounded = boundedZIndex(z);
    const priority = attribute ? '' : style.getPropertyPriority('z-index');
    if (bounded === null) {
      style.removeProperty('z-index');
      changed = true;
    } else if (bounded !== z || priority !== style.getPropertyPriority('z-index')) {
      style.setProperty('z-index', bounded, priority);
      changed = true;
    }
  }
  if (!attribute) return changed;
  const important: string[] = [];
  for (let i = 0; i < style.length; i++) if (style.getPropertyPriority(style.item(i)) !== '') important.push(style.item(i));
  for (const name of important) style.setProperty(name, style.getPropertyValue(name));
  return changed || important.length > 0;
}

/** Bounds the stacking of a rule's declarations and of the rules it holds. */
function boundRuleStacking(rule: ParsedRule): void {
  if (rule.style) boundStacking(rule.style);
  for (const inner of Array.from(rule.cssRules ?? [])) boundRuleStacking(inner);
}

// A selector that can match the scope's root: one that names it.
const NAMES_ROOT = /:scope|&/i;

/** Whether a rule (or a rule a conditional rule holds) has a selector that names the scope's root. */
function namesRoot(rule: ParsedRule): boolean {
  if (rule.type === STYLE_RULE) return NAMES_ROOT.test(rule.selectorText ?? '');
  return Array.from(rule.cssRules ?? []).some(namesRoot);
}

/**
 * The rules of a style sheet's text as the engine reads them, in a sheet of its own that is
 * never applied and loads nothing (imports are ignored); null where the engine has no such
 * sheets (the tests' DOM).
 */
function engineRules(css: string): ParsedRule[] | null {
  if (typeof CSSStyleSheet === 'undefined' || typeof CSSStyleSheet.prototype.replaceSync !== 'function') return null;
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(css);
  return [...sheet.cssRules];
}

/**
 * The text of a document's style element, its rules scoped below the element holding it. The
 * rules are the engine's own serialisation (always balanced, so nothing can close the scope
 * early), and every "<" is written as its CSS escape, so the text can never end its element
 * when the HTML is parsed again.
 */
export function scopedStyleText(css: string, rulesOf: (css: string) => ParsedRule[] | null = engineRules): string {
  // Without a parser nothing is known of the rules: none is kept.
  const rules = (rulesOf(css) ?? [])
    .filter((rule) => KEPT.has(rule.type) && !namesRoot(rule))
    .map((rule) => {
      boundRuleStacking(rule);
      return rule.cssText;
    });
  if (rules.length === 0) return '';
  const text = `@scope to (${SPACERS}, ${APP_PARTS_IN_ARTICLE}) {\n${rules.join('\n')}\n}`;
  return text.replace(/</g, '\\3c ');
}

/**
 * A document's style attribute with its stacking bounded (`boundStacking`), or null where it
 * stands as written. `parse` gives the engine's reading of the text.
 */
export function boundedStyleAttribute(text: string, parse: (text: string) => Declarations & { cssText: string }): string | null {
  if (!MAY_STACK.test(text)) return null;
  const style = parse(text);
  return boundStacking(style, true) ? style.cssText : null;
}

// A style attribute that can name neither `z-index` nor `!important` (escapes included) needs no reading.
const MAY_STACK = /z|important|\\/i;

/** Scopes every style element under `root` (sanitised HTML of a document). */
export function scopeDocumentStyles(root: ParentNode): void {
  for (const style of root.querySelectorAll('style')) style.textContent = scopedStyleText(style.textContent ?? '');
}
