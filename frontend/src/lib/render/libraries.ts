// KaTeX and highlight.js are about a third of the page's script. They are loaded on their
// own, not with the page: the page starts without them and loads them once it runs
// (`ensureRenderLibraries`). A source awaits only what it needs before it is rendered
// (`renderReady`): KaTeX when it has formulas; the highlighter's core and the grammars its
// fences name (each in a chunk of its own) when it has fenced code. A long document's first
// screen is then rendered without waiting for KaTeX or for grammars it does not show.

import { fenceGrammars, GRAMMARS, withEmbedded } from './grammars';
import { useHighlighter } from './highlight';
import { useKatex } from './math';

/** A library loaded once, shared by every caller; a failed load is tried again by the next. */
class Once<T> {
  private loading: Promise<T> | null = null;
  done = false;

  constructor(private readonly load: () => Promise<T>) {}

  get(): Promise<T> {
    this.loading ??= this.load().then(
      (value) => {
        this.done = true;
        return value;
      },
      (error: unknown) => {
        this.loading = null;
        throw error;
      },
    );
    return this.loading;
  }
}

const katex = new Once(() => import('katex').then((library) => useKatex(library.default)));
const core = new Once(() =>
  import('highlight.js/lib/core').then((library) => {
    useHighlighter(library.default);
    return library.default;
  }),
);
const grammars = new Map<string, Once<void>>();
let grammarsRegistered = 0;

function grammar(name: string): Once<void> {
  let entry = grammars.get(name);
  if (!entry) {
    // The core and the grammar's chunk load side by side; it is registered once both are there.
    entry = new Once(() =>
      Promise.all([core.get(), GRAMMARS[name]()]).then(([hljs, module]) => {
        hljs.registerLanguage(name, module.default);
        grammarsRegistered++;
      }),
    );
    grammars.set(name, entry);
  }
  return entry;
}

/** Loads the highlighter's core and the named grammars with those they embed. */
function ensureGrammars(names: string[]): Promise<void> {
  return Promise.all([core.get(), ...withEmbedded(names).map((name) => grammar(name).get())]).then(() => {});
}

const everything = new Once(() => Promise.all([katex.get(), ensureGrammars(Object.keys(GRAMMARS))]).then(() => {}));

/** Loads both libraries, with every grammar, once and hands them to the renderer; later calls share the load. */
export function ensureRenderLibraries(): Promise<void> {
  return everything.get();
}

/**
 * What rendering `source` as Markdown may call that is not loaded yet: KaTeX for a formula
 * (which needs a "$"); for highlighted code (which needs a fence of backticks or tildes) the
 * highlighter's core and the grammars the fences name, or null when nothing is missing there.
 */
function missingFor(source: string): { katex: boolean; grammars: string[] | null } {
  const katexMissing = !katex.done && source.includes('$');
  if (grammarsRegistered === Object.keys(GRAMMARS).length || !(source.includes('```') || source.includes('~~~')))
    return { katex: katexMissing, grammars: null };
  const names = withEmbedded(fenceGrammars(source)).filter((name) => !grammars.get(name)?.done);
  return { katex: katexMissing, grammars: core.done && names.length === 0 ? null : names };
}

/**
 * Whether rendering `source` may call a library not loaded yet. A source without formulas or
 * fences renders without them, so a document like that need not wait for them.
 */
export function needsRenderLibraries(source: string): boolean {
  const missing = missingFor(source);
  return missing.katex || missing.grammars !== null;
}

/**
 * Settles once `source` can be rendered; undefined when it can be now, so that a caller can
 * render in the same task when nothing is missing.
 */
export function renderReady(source: string): Promise<void> | undefined {
  const missing = missingFor(source);
  const waits: Promise<unknown>[] = [];
  if (missing.katex) waits.push(katex.get());
  if (missing.grammars !== null) waits.push(ensureGrammars(missing.grammars));
  return waits.length > 0 ? Promise.all(waits).then(() => {}) : undefined;
}
