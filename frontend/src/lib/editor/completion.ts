// The completion source of both Markdown editors: a "/" menu of eight insertions, and the
// list of fence languages after an opening code fence.
import { startCompletion, type Completion, type CompletionContext, type CompletionResult } from '@codemirror/autocomplete';
import { EditorSelection } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { CODE_LANGUAGES } from '$lib/common/languages';

export interface SlashItem {
  id: string;
  label: string;
  detail: string;
  /** Inserted text; "$0" marks the cursor and is removed. */
  text: string;
}

export const SLASH_ITEMS: readonly SlashItem[] = Object.freeze([
  { id: 'table', label: '表格', detail: '2×2 带表头', text: '| 列 1 | 列 2 |\n| --- | --- |\n| $0 |  |\n' },
  { id: 'quote', label: '引用块', detail: '> 引用', text: '> $0' },
  { id: 'callout', label: '提示块', detail: '> [!NOTE]', text: '> [!NOTE]\n> $0' },
  { id: 'divider', label: '分隔线', detail: '---', text: '---\n$0' },
  { id: 'code', label: '代码块', detail: '``` 选择语言', text: '```$0\n\n```\n' },
  { id: 'task', label: '任务列表', detail: '- [ ]', text: '- [ ] $0' },
  { id: 'image', label: '图片', detail: '![alt](path)', text: '![$0图片]()' },
  { id: 'link', label: '链接', detail: '[文本](url)', text: '[$0文本]()' },
]);

export interface FenceOption {
  id: string;
  label: string;
  detail: string;
  fence: string;
  alias: readonly string[];
}

export const FENCE_OPTIONS: readonly FenceOption[] = Object.freeze(
  CODE_LANGUAGES.map((l) => ({ id: 'code-' + l.name, label: l.label, detail: l.fence, fence: l.fence, alias: l.alias })),
);

const SLASH_AT_END = /(?:^|\s)\/([^\s/]*)$/;
const FENCE_LINE = /^```([A-Za-z0-9+_-]*)$/;

/** The slash query at the end of a line's text before the cursor: where the "/" stands and what follows it. */
export function slashQuery(before: string): { at: number; query: string } | null {
  const m = SLASH_AT_END.exec(before);
  if (!m) return null;
  return { at: before.length - m[1].length - 1, query: m[1] };
}

export function slashOptions(query: string): SlashItem[] {
  const q = query.toLowerCase();
  return SLASH_ITEMS.filter((item) => item.label.toLowerCase().includes(q) || item.id.includes(q));
}

/** The query after an opening fence, when the whole line so far is one. */
export function fenceQuery(before: string): string | null {
  const m = FENCE_LINE.exec(before);
  return m ? m[1] : null;
}

export function fenceOptions(query: string): FenceOption[] {
  const q = query.toLowerCase();
  return FENCE_OPTIONS.filter(
    (o) => o.label.toLowerCase().includes(q) || o.fence.includes(q) || o.alias.includes(q) || o.id.includes(q),
  );
}

/** Replaces from..to with an item's text, the cursor where its "$0" stood. */
function insertSnippet(view: EditorView, text: string, from: number, to: number): void {
  const mark = text.indexOf('$0');
  const insert = mark < 0 ? text : text.slice(0, mark) + text.slice(mark + 2);
  const cursor = from + (mark < 0 ? insert.length : mark);
  view.dispatch({
    changes: { from, to, insert },
    selection: EditorSelection.cursor(cursor),
    scrollIntoView: true,
    userEvent: 'input.complete',
  });
}

function slashCompletion(item: SlashItem): Completion {
  return {
    label: item.label,
    detail: item.detail,
    apply: (view, _completion, from, to) => {
      insertSnippet(view, item.text, from, to);
      // After the fence the language list opens at once.
      if (item.id === 'code') queueMicrotask(() => startCompletion(view));
    },
  };
}

function fenceCompletion(option: FenceOption): Completion {
  return {
    label: option.label,
    detail: option.detail,
    apply: (view, _completion, from, to) => {
      const line = view.state.doc.lineAt(from);
      const lineEnd = line.to + (option.fence.length - (to - from));
      const last = line.number === view.state.doc.lines;
      view.dispatch({
        changes: { from, to, insert: option.fence },
        selection: EditorSelection.cursor(last ? from + option.fence.length : lineEnd + 1),
        userEvent: 'input.complete',
      });
    },
  };
}

/** The only completion source of both Markdown editors. */
export function markdownCompletionSource(context: CompletionContext): CompletionResult | null {
  const line = context.state.doc.lineAt(context.pos);
  const before = line.text.slice(0, context.pos - line.from);
  const slash = slashQuery(before);
  if (slash) {
    const items = slashOptions(slash.query);
    if (items.length === 0) return null;
    return { from: line.from + slash.at, options: items.map(slashCompletion), filter: false };
  }
  const fence = fenceQuery(before);
  if (fence !== null) {
    const options = fenceOptions(fence);
    if (options.length === 0) return null;
    return { from: context.pos - fence.length, options: options.map(fenceCompletion), filter: false };
  }
  return null;
}
