import { describe, expect, it } from 'vitest';
import { EXPORT_MENU_ROWS, exportCommands } from '$lib/export/menu';
import type { ExportActions } from '$lib/export/actions';
import { commandsOnUse } from './commands';
import { LazyPart } from './part.svelte';

/** A load the test finishes (or fails) when it chooses. */
function gatedLoad<T>(value: T) {
  let loads = 0;
  let finish: (() => void) | null = null;
  let fail: ((error: Error) => void) | null = null;
  const load = () =>
    new Promise<T>((resolve, reject) => {
      loads++;
      finish = () => resolve(value);
      fail = reject;
    });
  return { load, loads: () => loads, finish: () => finish!(), fail: (error: Error) => fail!(error) };
}

/** Export actions that record which action ran with which arguments. */
function recordingActions() {
  const calls: unknown[][] = [];
  const rec =
    (name: string) =>
    async (...args: unknown[]) =>
      void calls.push([name, ...args]);
  const actions = {
    exportHtmlWithTheme: rec('exportHtmlWithTheme'),
    exportPdfAction: rec('exportPdfAction'),
    exportWordAction: rec('exportWordAction'),
    exportImageAction: rec('exportImageAction'),
    printAction: rec('printAction'),
  } as unknown as ExportActions;
  return { actions, calls };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('commands of a feature loaded on first use', () => {
  // Every export command the menus, the toolbar and the print key reach, asked for before the
  // export code is in: it loads once, then the one action runs with the command's arguments.
  const cases: { command: (typeof EXPORT_MENU_ROWS)[number]['command']; args: unknown[]; action: string }[] = [
    { command: 'exportHtml', args: ['dark'], action: 'exportHtmlWithTheme' },
    { command: 'exportPdf', args: [], action: 'exportPdfAction' },
    { command: 'exportWord', args: [], action: 'exportWordAction' },
    { command: 'exportImage', args: [], action: 'exportImageAction' },
    { command: 'printAction', args: [], action: 'printAction' },
  ];

  it('lists every export command the export feature gives', () => {
    const given = Object.keys(exportCommands(recordingActions().actions)).sort();
    expect(EXPORT_MENU_ROWS.map((row) => row.command).sort()).toEqual(given);
    expect(cases.map((c) => c.command).sort()).toEqual(given);
  });

  it.each(cases)('$command waits for the export code and then runs $action once', async ({ command, args, action }) => {
    const { actions, calls } = recordingActions();
    const gate = gatedLoad({ commands: exportCommands(actions) });
    const failures: unknown[] = [];
    const feature = new LazyPart(gate.load);
    const commands = commandsOnUse(feature, (f) => f.commands, EXPORT_MENU_ROWS.map((row) => row.command), (e) => failures.push(e));

    const ran = (commands[command] as (...a: unknown[]) => unknown)(...args);
    await flush();
    expect(calls).toEqual([]);
    expect(gate.loads()).toBe(1);

    gate.finish();
    await ran;
    expect(calls).toEqual([[action, ...args]]);

    // Once the code is in, the command runs at once, without a load.
    void (commands[command] as (...a: unknown[]) => unknown)(...args);
    expect(calls).toEqual([
      [action, ...args],
      [action, ...args],
    ]);
    expect(gate.loads()).toBe(1);
    expect(failures).toEqual([]);
  });

  it('runs commands asked for during one load in the order they were asked, after a single load', async () => {
    const { actions, calls } = recordingActions();
    const gate = gatedLoad({ commands: exportCommands(actions) });
    const commands = commandsOnUse(new LazyPart(gate.load), (f) => f.commands, ['exportPdf', 'printAction', 'exportHtml'], () => {});
    const runs = [commands.exportPdf(), commands.printAction(), commands.exportHtml('light')];
    await flush();
    gate.finish();
    await Promise.all(runs);
    expect(gate.loads()).toBe(1);
    expect(calls).toEqual([['exportPdfAction'], ['printAction'], ['exportHtmlWithTheme', 'light']]);
  });

  it('reports a failed load without running the command, and loads again on the next call', async () => {
    const { actions, calls } = recordingActions();
    const gate = gatedLoad({ commands: exportCommands(actions) });
    const failures: string[] = [];
    const commands = commandsOnUse(new LazyPart(gate.load), (f) => f.commands, ['exportPdf'], (e) => failures.push(String(e)));

    const first = commands.exportPdf();
    await flush();
    gate.fail(new Error('Load failed'));
    await first;
    expect(failures).toEqual(['Error: Load failed']);
    expect(calls).toEqual([]);

    const second = commands.exportPdf();
    await flush();
    expect(gate.loads()).toBe(2);
    gate.finish();
    await second;
    expect(calls).toEqual([['exportPdfAction']]);
    expect(failures).toHaveLength(1);
  });
});
