// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from '$lib/render';
import { tableCellOf } from './inlineEdit';

// A header of 40 cells over 600 one-cell rows: the rows past the padding bound go on in
// tables of their own in the same block, a few hundred rows each.
const ROWS = 600;
const LONG = '|' + ' h |'.repeat(40) + '\n|' + '-|'.repeat(40) + '\n' + Array.from({ length: ROWS }, (_, i) => `| r${i} |`).join('\n') + '\n';

describe('the clicked cell of a table block', () => {
  const block = () => {
    const host = document.createElement('div');
    host.innerHTML = renderMarkdown(LONG);
    return host.querySelector<HTMLElement>('.table-wrap')!;
  };

  it('counts the rows of the tables a long table goes on in after the first table', () => {
    const wrap = block();
    expect(wrap.querySelectorAll('table').length).toBeGreaterThan(2);
    // Each source row's index (the header is row 0) whichever table shows it.
    const cells = [...wrap.querySelectorAll('td')].filter((td) => /^r\d+$/.test(td.textContent ?? ''));
    expect(cells).toHaveLength(ROWS);
    for (const td of cells) expect(tableCellOf(wrap, td)).toEqual({ r: Number(td.textContent!.slice(1)) + 1, c: 0 });
    expect(tableCellOf(wrap, wrap.querySelectorAll('th')[3])).toEqual({ r: 0, c: 3 });
  });

  it('counts within its own table in a block of the author’s tables', () => {
    const wrap = document.createElement('div');
    wrap.innerHTML = '<table><tr><td>a</td></tr><tr><td>b</td></tr></table><table><tr><td>c</td><td>d</td></tr></table>';
    expect(tableCellOf(wrap, wrap.querySelectorAll('td')[3])).toEqual({ r: 0, c: 1 });
  });
});
