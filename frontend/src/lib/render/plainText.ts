// Plain-text files as paragraphs. Text that is mostly CJK has one paragraph per line (its
// line breaks are paragraph breaks); other text has one paragraph per run of lines between
// blank lines, the lines joined with a blank.

import { escapeAttr } from './escape';

/** Share of CJK characters below which a text is laid out as Western prose. */
const CJK_MODE_RATIO = 0.2;
/** Only the start of a file decides its layout. */
const CJK_SAMPLE_LENGTH = 20000;

const CJK = /[\u3040-\u30FF\u3400-\u4DBF\u4E00-\u9FFF\uF900-\uFAFF\uAC00-\uD7AF]/g;

/** Share (0..1) of CJK characters among the non-white-space UTF-16 code units. */
export function cjkRatio(text: string): number {
  const dense = text.replace(/\s+/g, '');
  if (!dense) return 0;
  return (dense.match(CJK)?.length ?? 0) / dense.length;
}

export function renderPlainText(text: string): string {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const cjk = cjkRatio(text.slice(0, CJK_SAMPLE_LENGTH)) >= CJK_MODE_RATIO;
  const paragraphs: string[] = [];
  if (cjk) {
    for (const line of lines) {
      const t = line.trim();
      if (t) paragraphs.push(t);
    }
  } else {
    let run: string[] = [];
    for (const line of lines) {
      const t = line.trim();
      if (t) run.push(t);
      else if (run.length) {
        paragraphs.push(run.join(' '));
        run = [];
      }
    }
    if (run.length) paragraphs.push(run.join(' '));
  }
  return paragraphs.map((p) => '<p>' + escapeAttr(p) + '</p>').join('');
}
