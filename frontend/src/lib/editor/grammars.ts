// Grammar loaders of the code-language registry. Every grammar is a chunk of its own,
// fetched the first time a document, a fence or the language selector needs it, except the
// Markdown grammar and the HTML, CSS and JavaScript ones it embeds: the editor holds those
// already, so they are imported as they are.
import { css } from '@codemirror/lang-css';
import { html } from '@codemirror/lang-html';
import { javascript } from '@codemirror/lang-javascript';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { Language, LanguageDescription, LanguageSupport, ParseContext, StreamLanguage, type StreamParser } from '@codemirror/language';
import type { Extension } from '@codemirror/state';
import { NodeType, Parser, Tree, type Input, type PartialParse, type TreeFragment } from '@lezer/common';
import { CODE_LANGUAGES } from '$lib/common/languages';

type Loader = () => Promise<LanguageSupport>;

const legacy = (parser: StreamParser<unknown>) => new LanguageSupport(StreamLanguage.define(parser));

/** Language id to loader; the names are those of the registry. */
export const GRAMMAR_LOADERS: Readonly<Record<string, Loader>> = {
  javascript: async () => javascript({ jsx: true }),
  typescript: async () => javascript({ typescript: true, jsx: true }),
  python: async () => (await import('@codemirror/lang-python')).python(),
  json: async () => (await import('@codemirror/lang-json')).json(),
  html: async () => html(),
  css: async () => css(),
  sql: async () => (await import('@codemirror/lang-sql')).sql(),
  rust: async () => (await import('@codemirror/lang-rust')).rust(),
  java: async () => (await import('@codemirror/lang-java')).java(),
  c: async () => legacy((await import('@codemirror/legacy-modes/mode/clike')).c as StreamParser<unknown>),
  cpp: async () => (await import('@codemirror/lang-cpp')).cpp(),
  go: async () => (await import('@codemirror/lang-go')).go(),
  yaml: async () => (await import('@codemirror/lang-yaml')).yaml(),
  php: async () => (await import('@codemirror/lang-php')).php(),
  bash: async () => legacy((await import('@codemirror/legacy-modes/mode/shell')).shell as StreamParser<unknown>),
  diff: async () => legacy((await import('@codemirror/legacy-modes/mode/diff')).diff as StreamParser<unknown>),
  csharp: async () => legacy((await import('@codemirror/legacy-modes/mode/clike')).csharp as StreamParser<unknown>),
  powershell: async () =>
    legacy((await import('@codemirror/legacy-modes/mode/powershell')).powerShell as StreamParser<unknown>),
  swift: async () => legacy((await import('@codemirror/legacy-modes/mode/swift')).swift as StreamParser<unknown>),
  kotlin: async () => legacy((await import('@codemirror/legacy-modes/mode/clike')).kotlin as StreamParser<unknown>),
  markdown: async () => markdown({ base: markdownLanguage }),
  lua: async () => legacy((await import('@codemirror/legacy-modes/mode/lua')).lua as StreamParser<unknown>),
  toml: async () => legacy((await import('@codemirror/legacy-modes/mode/toml')).toml as StreamParser<unknown>),
  ini: async () =>
    legacy((await import('@codemirror/legacy-modes/mode/properties')).properties as StreamParser<unknown>),
  ruby: async () => legacy((await import('@codemirror/legacy-modes/mode/ruby')).ruby as StreamParser<unknown>),
  dockerfile: async () =>
    legacy((await import('@codemirror/legacy-modes/mode/dockerfile')).dockerFile as StreamParser<unknown>),
};

/**
 * The editor extensions of a language: empty for "", "plaintext", an unknown id or a loader
 * that fails (the text then shows without highlighting); else the loaded language support.
 */
export async function loadLanguage(id: string, loaders: Readonly<Record<string, Loader>> = GRAMMAR_LOADERS): Promise<Extension[]> {
  if (!id || id === 'plaintext' || !Object.hasOwn(loaders, id)) return [];
  try {
    return [await loaders[id]()];
  } catch {
    return [];
  }
}

/** One description per registry entry: fenced code in the Markdown editors loads its grammar on first need. */
export const codeLanguageDescriptions: readonly LanguageDescription[] = CODE_LANGUAGES.map((language) =>
  LanguageDescription.of({ name: language.name, alias: language.alias, load: GRAMMAR_LOADERS[language.name] }),
);

/** Whether the ranges lie wholly outside the viewport. */
export function outsideView(ranges: readonly { from: number; to: number }[], viewport: { from: number; to: number }): boolean {
  return ranges[ranges.length - 1].to < viewport.from || ranges[0].from > viewport.to;
}

/**
 * A fenced block's grammar that parses only blocks the editor's viewport reaches. A block
 * elsewhere gets an empty tree and is registered as skipped; the editor parses it again
 * once it scrolls into view. Each parse of a large document (after every key) otherwise
 * parses every fenced block from the start of the document up to the screen anew.
 */
export class NearViewParser extends Parser {
  constructor(readonly grammar: Parser) {
    super();
  }

  createParse(input: Input, fragments: readonly TreeFragment[], ranges: readonly { from: number; to: number }[]): PartialParse {
    const context = ParseContext.get();
    if (!context || !outsideView(ranges, context.viewport)) return this.grammar.createParse(input, fragments, ranges);
    const from = ranges[0].from;
    const to = ranges[ranges.length - 1].to;
    if (!alreadySkipped(context, from, to)) context.skipUntilInView(from, to);
    return { parsedPos: to, stoppedAt: null, stopAt() {}, advance: () => new Tree(NodeType.none, [], [], to - from) };
  }
}

const registered = new WeakMap<ParseContext, Set<string>>();

/**
 * Whether the block is registered as skipped in this parse already. The editor keeps its
 * registrations across changes (mapped), and a parse that does not reach the end of the
 * document in one go meets the same blocks again at the next key; registering them anew each
 * time would grow the list at every key. The list is the library's own (not typed as public).
 */
function alreadySkipped(context: ParseContext, from: number, to: number): boolean {
  let seen = registered.get(context);
  if (!seen) {
    const list = (context as unknown as { skipped?: readonly { from: number; to: number }[] }).skipped ?? [];
    seen = new Set(list.map((r) => `${r.from}:${r.to}`));
    registered.set(context, seen);
  }
  const key = `${from}:${to}`;
  if (seen.has(key)) return true;
  seen.add(key);
  return false;
}

const nearView = new WeakMap<Language, Language>();

/**
 * The fence languages of the Markdown editors: a registry entry whose grammar has loaded
 * parses near the viewport only (one wrapper per grammar, so that the editor reuses a
 * block's earlier tree); one not loaded yet is returned as its description, which loads it.
 */
export function fenceLanguage(info: string): Language | LanguageDescription | null {
  const found = LanguageDescription.matchLanguageName(codeLanguageDescriptions, info, true);
  const language = found?.support?.language;
  if (!found || !language) return found;
  let wrapped = nearView.get(language);
  if (!wrapped) {
    wrapped = new Language(language.data, new NearViewParser(language.parser), [], language.name);
    nearView.set(language, wrapped);
  }
  return wrapped;
}
