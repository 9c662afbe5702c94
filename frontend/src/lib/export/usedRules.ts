// The style rules a document uses, as style-sheet text. The long image draws its bands in a
// page of its own, where each band's copy is styled and laid out: the application's full set
// of rules (about 900, most for its own controls) made each band's style resolution cost more
// than the band's content.

/** Pseudo-elements: a selector naming one matches no element, so they are left out when matching. */
const PSEUDO_ELEMENT = /::?(?:before|after|marker|selection|placeholder|first-line|first-letter|backdrop|file-selector-button|-webkit-[\w-]+|-moz-[\w-]+)(?:\([^)]*\))?/gi;

// CSSRule.type values (the constants are not in every environment).
const STYLE_RULE = 1;
const IMPORT_RULE = 3;
const MEDIA_RULE = 4;
const SUPPORTS_RULE = 12;

/** The selectors of a selector list (commas inside parentheses or brackets do not split it). */
export function selectorItems(list: string): string[] {
  const items: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') depth--;
    else if (c === ',' && depth === 0) {
      items.push(list.slice(start, i).trim());
      start = i + 1;
    }
  }
  items.push(list.slice(start).trim());
  return items;
}

/**
 * Whether a rule with this selector list may apply: one of its selectors (pseudo-elements
 * taken off) matches. A selector the engine cannot match keeps the rule.
 */
export function selectorUsed(list: string, matches: (selector: string) => boolean): boolean {
  return selectorItems(list).some((item) => {
    const element = item.replace(PSEUDO_ELEMENT, '').trim() || '*';
    try {
      return matches(element);
    } catch {
      return true;
    }
  });
}

/** Awaited after each rule: it gives the page its turn once in a while. */
type Tick = () => Promise<void>;

const URL_TOKEN = /url\(\s*(['"]?)([^'")]*)\1\s*\)/g;

/**
 * The rule's text with its addresses made absolute. A rule's text keeps an address as its
 * sheet wrote it, relative to the sheet's own address; the copy lives in another sheet.
 */
export function withAbsoluteUrls(text: string, base: string): string {
  if (!text.includes('url(')) return text;
  return text.replace(URL_TOKEN, (whole, _quote: string, address: string) => {
    try {
      return `url("${new URL(address, base).href}")`;
    } catch {
      return whole;
    }
  });
}

async function rulesText(rules: CSSRuleList, base: string, matches: (selector: string) => boolean, tick: Tick): Promise<string> {
  let out = '';
  for (const rule of rules) {
    if (rule.type === STYLE_RULE) {
      if (selectorUsed((rule as CSSStyleRule).selectorText, matches)) out += `${withAbsoluteUrls(rule.cssText, base)}\n`;
      await tick();
    } else if (rule.type === MEDIA_RULE || rule.type === SUPPORTS_RULE) {
      const group = rule as CSSMediaRule | CSSSupportsRule;
      const inner = await rulesText(group.cssRules, base, matches, tick);
      const condition = rule.type === MEDIA_RULE ? `@media ${(group as CSSMediaRule).media.mediaText}` : `@supports ${group.conditionText}`;
      if (inner) out += `${condition} {\n${inner}}\n`;
    } else if (rule.type === IMPORT_RULE && (rule as CSSImportRule).styleSheet) {
      out += await sheetText((rule as CSSImportRule).styleSheet!, base, matches, tick);
    } else {
      // Fonts, key frames, layers, pages: kept as they are.
      out += `${withAbsoluteUrls(rule.cssText, base)}\n`;
    }
  }
  return out;
}

async function sheetText(sheet: CSSStyleSheet, parentBase: string, matches: (selector: string) => boolean, tick: Tick): Promise<string> {
  // A linked sheet's addresses are relative to its own address, an inline one's to the page.
  const base = sheet.href ?? parentBase;
  let rules: CSSRuleList;
  try {
    rules = sheet.cssRules;
  } catch {
    return ''; // a sheet of another origin: its rules cannot be read (nor copied by html2canvas)
  }
  const media = sheet.media?.mediaText;
  const text = await rulesText(rules, base, matches, tick);
  return media && text ? `@media ${media} {\n${text}}\n` : text;
}

/**
 * The page's rules that may apply to the container, its content or the elements around it.
 * Matching a rule searches the whole document, so the page gets its turn (`between`) after
 * each `budgetMs` of work.
 */
export async function usedCss(doc: Document, container: Element, between: () => Promise<void> = async () => {}, budgetMs = 30): Promise<string> {
  const around: Element[] = [];
  for (let e: Element | null = container; e; e = e.parentElement) around.push(e);
  const matches = (selector: string) => around.some((e) => e.matches(selector)) || container.querySelector(selector) !== null;
  let since = performance.now();
  const tick = async () => {
    if (performance.now() - since < budgetMs) return;
    await between();
    since = performance.now();
  };
  let out = '';
  for (const sheet of doc.styleSheets) if (!sheet.disabled) out += await sheetText(sheet, doc.baseURI, matches, tick);
  return out;
}
