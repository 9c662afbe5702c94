// Typesetting of formula stand-ins (see `formulaPlaceholder`) in the page: near the screen,
// in a selection being copied, or everywhere before an export. A typeset formula is exactly
// what the document would hold had it been rendered with KaTeX from the start.

import { PENDING_FORMULA, typesetFormula } from './math';

export const PENDING_SELECTOR = `[${PENDING_FORMULA}]`;
/** Every formula, pending or typeset, by one element each (its TeX source is on it). */
const FORMULA_SELECTOR = '[data-tex]';

/** Replaces the given stand-ins with their typeset formulas (one parse for all of them). */
export function typesetElements(pending: Element[]): void {
  if (pending.length === 0) return;
  const template = pending[0].ownerDocument.createElement('template');
  template.innerHTML = pending.map((el) => typesetFormula(el.getAttribute(PENDING_FORMULA), el.getAttribute('data-tex'))).join('');
  const typeset = [...template.content.children];
  pending.forEach((el, i) => el.replaceWith(typeset[i]));
}

/** Typesets every stand-in under `root`; returns how many there were. */
export function typesetAll(root: ParentNode): number {
  const pending = [...root.querySelectorAll(PENDING_SELECTOR)];
  typesetElements(pending);
  return pending.length;
}

/** Stand-ins typeset in one go by `typesetAllInSteps` before it checks the time. */
const STEP_FORMULAS = 8;

/**
 * Typesets every stand-in under `root` a few at a time, giving the page its turn (`between`)
 * whenever `budgetMs` of work has passed: a long document holds hundreds, seconds of work in
 * one piece. Stand-ins typeset meanwhile by the page are skipped, and any the page added
 * meanwhile are typeset at the end. Returns how many there were.
 */
export async function typesetAllInSteps(root: ParentNode, between: () => Promise<void>, budgetMs = 30): Promise<number> {
  const pending = [...root.querySelectorAll(PENDING_SELECTOR)];
  let since = performance.now();
  for (let at = 0; at < pending.length; at += STEP_FORMULAS) {
    typesetElements(pending.slice(at, at + STEP_FORMULAS).filter((el) => root.contains(el) && el.hasAttribute(PENDING_FORMULA)));
    if (performance.now() - since >= budgetMs) {
      await between();
      since = performance.now();
    }
  }
  return pending.length + typesetAll(root);
}

/** Whether anything under `root` (or `root` itself) is still a stand-in. */
export function holdsPending(root: Element): boolean {
  return root.matches(PENDING_SELECTOR) || root.querySelector(PENDING_SELECTOR) !== null;
}

/** How many formulas, pending or typeset, the HTML holds (as `[data-tex]` finds them once parsed). */
export function countFormulas(html: string): number {
  let count = 0;
  for (let at = html.indexOf(' data-tex="'); at >= 0; at = html.indexOf(' data-tex="', at + 1)) count++;
  return count;
}

/** The ordinals (document order, counting every formula) of the formulas typeset under `root`. */
export function typesetOrdinals(root: ParentNode): number[] {
  const ordinals: number[] = [];
  root.querySelectorAll(FORMULA_SELECTOR).forEach((el, i) => {
    if (!el.hasAttribute(PENDING_FORMULA)) ordinals.push(i);
  });
  return ordinals;
}

/** For each formula in `block` (itself first when it is one), in order: whether it is typeset. */
export function formulasTypeset(block: Element): boolean[] {
  const typeset = (el: Element) => !el.hasAttribute(PENDING_FORMULA);
  const under = [...block.querySelectorAll(FORMULA_SELECTOR)].map(typeset);
  return block.matches(FORMULA_SELECTOR) ? [typeset(block), ...under] : under;
}

/**
 * Typesets, in content that continues a document whose formulas before it number `first`,
 * the formulas whose ordinals are in `ordinals`; returns the count of formulas it holds.
 */
export function typesetByOrdinal(content: ParentNode, first: number, ordinals: ReadonlySet<number>): number {
  const formulas = content.querySelectorAll(FORMULA_SELECTOR);
  const chosen: Element[] = [];
  formulas.forEach((el, i) => {
    if (ordinals.has(first + i) && el.hasAttribute(PENDING_FORMULA)) chosen.push(el);
  });
  typesetElements(chosen);
  return formulas.length;
}
