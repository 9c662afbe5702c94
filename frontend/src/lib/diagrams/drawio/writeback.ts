// Writing an edited diagram back into the document's source. A block is found by the source
// lines the renderer recorded on its element, inside whatever quotes and list items hold it,
// and written only where it still holds the text the editor started from (or wrote last);
// when the lines there hold something else, the block is looked for by that text.

import { containersOf, readBlock, writeBlock, type Container } from '$lib/blocks/sourceBlock';

/** Where a drawio block stands: its fences' lines and the containers around it. */
export interface DrawioPlace {
  start: number;
  end: number;
  containers: Container[];
}

export const NOT_WRITTEN_TEXT = '框图已在源文件中改变，未写回';

const OPEN_FENCE = /^( {0,3})(`{3,}|~{3,})(.*)$/;
const CLOSE_FENCE = /^ {0,3}(`+|~+)[ \t]*$/;

/** The place of a rendered block from its source-line attributes, or null without them. */
export function placeOf(pre: Element, root: Element): DrawioPlace | null {
  const start = Number(pre.getAttribute('data-src-start') ?? NaN);
  const end = Number(pre.getAttribute('data-src-end') ?? NaN);
  if (!Number.isInteger(start) || !Number.isInteger(end)) return null;
  return { start, end, containers: containersOf(pre, root) };
}

/**
 * The text between the fences of a closed "drawio" block at the place (each line without the
 * fence's own indentation), or null when the lines there are not one.
 */
export function fencedText(source: string, place: DrawioPlace): string | null {
  const block = readBlock(source, place.start, place.end, place.containers);
  if (!block || block.lines.length < 2) return null;
  const open = OPEN_FENCE.exec(block.lines[0]);
  if (!open || open[3].trim() !== 'drawio' || (open[2][0] === '`' && open[3].includes('`'))) return null;
  const close = CLOSE_FENCE.exec(block.lines[block.lines.length - 1]);
  if (!close || close[1][0] !== open[2][0] || close[1].length < open[2].length) return null;
  const indent = open[1].length;
  return block.lines
    .slice(1, -1)
    .map((line) => line.replace(new RegExp(`^ {0,${indent}}`), ''))
    .join('\n');
}

/**
 * The source with the block at the place replaced by "```drawio", the text and "```" inside the
 * same containers, and the block's place afterwards.
 */
export function writeFenced(source: string, place: DrawioPlace, text: string): { source: string; place: DrawioPlace } | null {
  const block = readBlock(source, place.start, place.end, place.containers);
  if (!block) return null;
  const write = writeBlock(source, block, ['```drawio', text, '```'].join('\n'));
  return { source: write.source, place: { ...place, end: place.start + write.newLines.length - 1 } };
}

/**
 * The place of the drawio block holding `expected` in the rendered source: the recorded
 * place when it still holds it, else the only rendered block that does; null otherwise.
 */
export function findPlace(source: string, recorded: DrawioPlace | null, expected: string, render: (source: string) => string): DrawioPlace | null {
  if (recorded && fencedText(source, recorded) === expected) return recorded;
  // A detached document: nothing in it loads.
  const root = new DOMParser().parseFromString(render(source), 'text/html').body;
  const matches = [...root.querySelectorAll('pre[data-src-start] > code.language-drawio')]
    .map((code) => placeOf(code.parentElement!, root))
    .filter((place): place is DrawioPlace => place !== null && fencedText(source, place) === expected);
  return matches.length === 1 ? matches[0] : null;
}
