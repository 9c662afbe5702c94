import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { buildAnnotationExport, exportFileName } from './exportText';

process.env.TZ = 'UTC';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

describe('annotation export', () => {
  it('matches the golden text: notes with replies, invalid records, strokes, stable order by anchor line', () => {
    const list = JSON.parse(fixture('export-list.json'));
    const now = Date.UTC(2026, 2, 4, 5, 6, 59);
    // The golden file ends with the last section's empty line.
    expect(buildAnnotationExport('notes.md', list, now)).toBe(fixture('export-golden.md'));
  });

  it('skips entries that are not records and counts only records', () => {
    const text = buildAnnotationExport('a.md', [42, null, 'x', { type: 'highlight', text: 'y' }], 0);
    expect(text).toContain('共 1 条');
    expect(text).toContain('## 1. 高亮 · 第 1 行\n\n> y\n');
  });

  it.each([
    ['notes.md', 'notes-批注.md'],
    ['archive.tar.md', 'archive.tar-批注.md'],
    ['README', 'README-批注.md'],
    ['.hidden', '.hidden-批注.md'],
  ])('proposes %s as %s', (name, proposed) => {
    expect(exportFileName(name)).toBe(proposed);
  });
});
