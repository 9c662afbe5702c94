import { describe, expect, it } from 'vitest';
import { locateCommand } from '../../../scripts/command.mjs';
import { IN_WINDOW_EXTRA_IDS, NATIVE_MENU_IDS, THEME_ITEM_IDS, TOOLBAR_ONLY_IDS } from './ids';

// The README's way from a menu id to the code that runs for it: the id's row in the command
// handler and, for each feature command or page operation the row calls, the one line that
// gives it.
describe('looking up a menu id', () => {
  const ids = [...NATIVE_MENU_IDS, ...IN_WINDOW_EXTRA_IDS, ...TOOLBAR_ONLY_IDS, ...THEME_ITEM_IDS, 'export_theme_custom-1', 'recent__d_a.md'];

  it.each(ids)('%s leads to its row and to one giver of each command it calls', (id) => {
    const found = locateCommand(id);
    expect(found, id).not.toBeNull();
    expect(found!.row.length).toBeGreaterThan(0);
    for (const { name, at } of found!.givers) expect(at.map((hit: { file: string; line: number }) => `${hit.file}:${hit.line}`), `${id} → ${name}`).toHaveLength(1);
  });

  it("finds the giver in the feature or among the page's operations, and no id the handler does not route", () => {
    expect(locateCommand('view_font_up')!.givers).toEqual([
      { name: 'stepFontSize', at: [expect.objectContaining({ file: 'src/lib/comfort/attach.svelte.ts', text: 'stepFontSize: (delta) => comfort.stepFontSize(delta),' })] },
    ]);
    // One of the page's own operations: the line of the handler's dependencies that gives it.
    expect(locateCommand('file_save')!.givers).toEqual([
      { name: 'saveActiveTab', at: [expect.objectContaining({ file: 'src/lib/menus/attach.svelte.ts', text: 'saveActiveTab: () => ws.saveActiveTab(),' })] },
    ]);
    expect(locateCommand('tray-open')).toBeNull();
  });
});
