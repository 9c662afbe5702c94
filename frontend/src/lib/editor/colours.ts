// The highlight style of all three editors. Every colour is a CSS custom property of the
// theme, so the editors follow a theme change without being rebuilt.
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import type { Extension } from '@codemirror/state';
import { tags as t } from '@lezer/highlight';

const colour = (name: string) => `var(${name})`;

export const editorHighlightStyle = HighlightStyle.define([
  { tag: t.heading, color: colour('--color-heading'), fontWeight: '600' },
  { tag: t.strong, fontWeight: '600' },
  { tag: t.emphasis, fontStyle: 'italic' },
  { tag: t.link, color: colour('--color-accent') },
  { tag: t.url, color: colour('--color-muted') },
  { tag: t.monospace, fontFamily: colour('--font-mono') },
  { tag: t.comment, color: colour('--hljs-comment'), fontStyle: 'italic' },
  { tag: t.processingInstruction, opacity: '0.45' },
  { tag: t.keyword, color: colour('--hljs-keyword') },
  { tag: t.string, color: colour('--hljs-string') },
  { tag: t.number, color: colour('--hljs-number') },
  { tag: [t.literal, t.bool, t.null], color: colour('--hljs-literal') },
  { tag: t.typeName, color: colour('--hljs-type') },
  { tag: t.tagName, color: colour('--hljs-tag') },
  { tag: [t.propertyName, t.attributeName], color: colour('--hljs-attr') },
  { tag: [t.className, t.function(t.variableName)], color: colour('--hljs-title') },
  { tag: t.definition(t.variableName), color: colour('--hljs-variable') },
  { tag: t.operator, color: colour('--hljs-keyword') },
  { tag: t.meta, color: colour('--hljs-meta') },
  { tag: t.deleted, color: colour('--hljs-deletion') },
  { tag: t.inserted, color: colour('--hljs-addition') },
]);

/** `EditorSyntaxColours`: the highlight style extension. */
export const EditorSyntaxColours: Extension = syntaxHighlighting(editorHighlightStyle);

/** The library's dark theme is added only for the theme id "dark", before the style. */
export async function themeExtensions(themeId: string): Promise<Extension[]> {
  if (themeId !== 'dark') return [EditorSyntaxColours];
  const { oneDarkTheme } = await import('@codemirror/theme-one-dark');
  return [oneDarkTheme, EditorSyntaxColours];
}
