// Painting find matches with the engine's custom highlights (the article's HTML is never
// changed), and choosing the matches near the screen: the engine's paint of highlights grows
// with their number, so only those are painted.
import { firstReaching, scrollerOf } from '$lib/reading/nearScreen';

export interface HighlightRegistry {
  set(name: string, value: unknown): void;
  delete(name: string): void;
}

/** The page's highlight registry and a maker of highlights over ranges, or null without them. */
export function highlights(): { registry: HighlightRegistry; make: (ranges: AbstractRange[]) => unknown } | null {
  const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const Ctor = (globalThis as { Highlight?: new (...ranges: AbstractRange[]) => unknown }).Highlight;
  if (!css?.highlights || !Ctor) return null;
  return {
    registry: css.highlights,
    make: (ranges) => {
      const highlight = new Ctor() as { add(range: AbstractRange): void };
      for (const range of ranges) highlight.add(range);
      return highlight;
    },
  };
}

/** How far beyond the visible area, in heights of it, matches are painted. */
export const PAINTED_SCREENS = 1;

/**
 * The matches to paint: those within `PAINTED_SCREENS` heights of the visible area of the
 * article's scroller, as [from, to) indexes of the `count` matches in document order, given the
 * element holding each (all of them when the area has no size). The count covers all.
 */
export function paintedSpan(count: number, holderOf: (i: number) => Element, container: Element): [number, number] {
  const scroller = scrollerOf(container);
  const view = scroller?.getBoundingClientRect();
  if (!view || view.height === 0) return [0, count];
  const box = (i: number) => holderOf(i).getBoundingClientRect();
  const from = firstReaching(count, (i) => box(i).bottom, view.top - PAINTED_SCREENS * view.height);
  const to = firstReaching(count, (i) => box(i).top, view.bottom + PAINTED_SCREENS * view.height + 1);
  return [from, Math.max(from, to)];
}
