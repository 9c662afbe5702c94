import { describe, expect, it } from 'vitest';
import { ShellIntegration } from './integration.svelte';
import { INTEGRATION_CATEGORY, INTEGRATION_ROWS } from './rows';

/** A native side whose every call waits until the test answers it. */
function pendingNative() {
  type Call = { cmd: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void };
  const calls: Call[] = [];
  const errors: string[] = [];
  const invoke = (cmd: string, args: Record<string, unknown> = {}) =>
    new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject }));
  const integration = new ShellIntegration({
    invoke: invoke as never,
    showError: (text) => errors.push(text),
  });
  const names = () => calls.map((c) => c.cmd);
  const last = (cmd: string) => [...calls].reverse().find((c) => c.cmd === cmd)!;
  return { calls, errors, integration, names, last };
}

/** A native side answering each command from a table: a value, or a rejection. */
type Answers = Record<string, { value?: unknown; error?: unknown }>;

function scriptedNative(answers: Answers) {
  const calls: [string, Record<string, unknown>][] = [];
  const errors: string[] = [];
  const integration = new ShellIntegration({
    invoke: (async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push([cmd, args]);
      const answer = answers[cmd] ?? {};
      if ('error' in answer) throw answer.error;
      return answer.value ?? null;
    }) as never,
    showError: (text) => errors.push(text),
  });
  return { calls, errors, integration, names: () => calls.map(([cmd]) => cmd) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('start-up check', () => {
  it('reads, repairs, announces without waiting, then reads the context-menu entry', async () => {
    const n = pendingNative();
    expect([n.integration.fileAssociated, n.integration.contextMenuEnabled]).toEqual([false, false]);
    let done = false;
    const check = n.integration.startupCheck().then(() => (done = true));
    await flush();
    expect(n.names()).toEqual(['is_file_associated']);

    n.last('is_file_associated').resolve(true);
    await flush();
    expect(n.integration.fileAssociated).toBe(true);
    expect(n.names()).toEqual(['is_file_associated', 'repair_file_association']);

    n.last('repair_file_association').resolve(false);
    await flush();
    // The announcement is sent and, without its reply, the context-menu query follows.
    expect(n.names()).toEqual([
      'is_file_associated',
      'repair_file_association',
      'notify_file_association',
      'is_context_menu_enabled',
    ]);
    expect(done).toBe(false);
    n.last('is_context_menu_enabled').resolve(true);
    await check;
    expect(n.integration.contextMenuEnabled).toBe(true);
    expect(n.calls.every((c) => Object.keys(c.args).length === 0)).toBe(true);
  });

  it('repairs only while the association is on', async () => {
    const s = scriptedNative({ is_file_associated: { value: false }, is_context_menu_enabled: { value: true } });
    await s.integration.startupCheck();
    expect(s.names()).toEqual(['is_file_associated', 'is_context_menu_enabled']);
    expect([s.integration.fileAssociated, s.integration.contextMenuEnabled]).toEqual([false, true]);
  });

  it('is silent about every failure', async () => {
    const cases: { answers: Answers; calls: string[]; state: boolean[] }[] = [
      {
        answers: { is_file_associated: { error: 'x' }, is_context_menu_enabled: { error: 'y' } },
        calls: ['is_file_associated', 'is_context_menu_enabled'],
        state: [false, false],
      },
      {
        // A failed repair keeps the switch on; the announcement's failure is ignored too.
        answers: {
          is_file_associated: { value: true },
          repair_file_association: { error: '打开注册表失败: Permission denied (os error 13)' },
          notify_file_association: { error: 'z' },
          is_context_menu_enabled: { value: false },
        },
        calls: ['is_file_associated', 'repair_file_association', 'notify_file_association', 'is_context_menu_enabled'],
        state: [true, false],
      },
    ];
    for (const c of cases) {
      const s = scriptedNative(c.answers);
      await s.integration.startupCheck();
      await flush();
      expect(s.names()).toEqual(c.calls);
      expect([s.integration.fileAssociated, s.integration.contextMenuEnabled]).toEqual(c.state);
      expect(s.errors).toEqual([]);
    }
  });
});

/**
 * A desktop that keeps the two states as the native side does: turning the association off
 * also takes the context-menu entry away; `failing` commands fail after doing their part.
 */
function desktopNative(failing: Record<string, string> = {}) {
  const held = { associated: false, menu: false };
  const calls: [string, Record<string, unknown>][] = [];
  const errors: string[] = [];
  const integration = new ShellIntegration({
    invoke: (async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push([cmd, args]);
      if (cmd === 'set_file_association') {
        held.associated = args.enabled === true;
        if (!held.associated) held.menu = false;
      }
      if (cmd === 'set_context_menu') held.menu = args.enabled === true;
      if (cmd in failing) throw failing[cmd];
      if (cmd === 'is_file_associated') return held.associated;
      if (cmd === 'is_context_menu_enabled') return held.menu;
      return null;
    }) as never,
    showError: (text) => errors.push(text),
  });
  return { held, calls, errors, integration, names: () => calls.map(([cmd]) => cmd) };
}

describe('settings switches', () => {
  const toggles = [
    {
      name: 'association',
      cmd: 'set_file_association',
      run: (i: ShellIntegration) => i.toggleFileAssociation(),
      value: (i: ShellIntegration) => i.fileAssociated,
    },
    {
      name: 'context menu',
      cmd: 'set_context_menu',
      run: (i: ShellIntegration) => i.toggleContextMenu(),
      value: (i: ShellIntegration) => i.contextMenuEnabled,
    },
  ];
  const readBack = ['is_file_associated', 'is_context_menu_enabled'];

  for (const t of toggles) {
    it(`${t.name}: a success flips the value, a failure shows the message; both read back after each`, async () => {
      const s = scriptedNative({});
      await t.run(s.integration);
      expect(t.value(s.integration)).toBe(true);
      await t.run(s.integration);
      expect(t.value(s.integration)).toBe(false);
      expect(s.names()).toEqual([t.cmd, ...readBack, t.cmd, ...readBack]);
      expect(s.calls.filter(([cmd]) => cmd === t.cmd).map(([, args]) => args)).toEqual([{ enabled: true }, { enabled: false }]);
      expect(s.errors).toEqual([]);

      for (const [error, text] of [
        ['写入打开命令失败: Permission denied (os error 13)', '写入打开命令失败: Permission denied (os error 13)'],
        [new Error('boom'), 'boom'],
        [42, '42'],
      ] as const) {
        const failing = scriptedNative({ [t.cmd]: { error } });
        await t.run(failing.integration);
        expect(t.value(failing.integration)).toBe(false);
        expect(failing.errors).toEqual([text]);
      }
    });

    it(`${t.name}: a change that failed half-way shows what the desktop holds`, async () => {
      const d = desktopNative({ [t.cmd]: 'update-desktop-database failed' });
      await t.run(d.integration);
      expect(d.errors).toEqual(['update-desktop-database failed']);
      expect(t.value(d.integration)).toBe(true);
    });

    it(`${t.name}: a second click before the reply sends the same target again`, async () => {
      const n = pendingNative();
      const first = t.run(n.integration);
      const second = t.run(n.integration);
      await flush();
      expect(n.calls.map((c) => [c.cmd, c.args])).toEqual([
        [t.cmd, { enabled: true }],
        [t.cmd, { enabled: true }],
      ]);
      n.calls[0].reject('first failed');
      n.calls[1].reject('second failed');
      await flush();
      // The states read back cannot be read: the switch stays as it was.
      for (const call of n.calls.filter((c) => readBack.includes(c.cmd))) call.reject('unreadable');
      await Promise.all([first, second]);
      expect(n.errors).toEqual(['first failed', 'second failed']);
      expect(t.value(n.integration)).toBe(false);
    });
  }

  it('turning the association off shows the context-menu entry gone with it', async () => {
    const d = desktopNative();
    await d.integration.toggleContextMenu();
    await d.integration.toggleFileAssociation();
    expect([d.integration.fileAssociated, d.integration.contextMenuEnabled]).toEqual([true, true]);
    await d.integration.toggleFileAssociation();
    expect([d.integration.fileAssociated, d.integration.contextMenuEnabled]).toEqual([false, false]);
    expect(d.errors).toEqual([]);
  });
});

describe('settings rows', () => {
  it('are the association row, then the context-menu row, each bound to its own value and switch', async () => {
    expect(INTEGRATION_CATEGORY).toBe('integration');
    expect(INTEGRATION_ROWS.map((r) => [r.key, r.label, r.searchLabel])).toEqual([
      ['fileAssociation', '设为 .md 默认打开方式', '设为 .md 默认打开方式 文件关联'],
      ['shellContextMenu', '右键菜单「用 Norva 打开」', '右键菜单 用 Norva 打开'],
    ]);
    const s = scriptedNative({});
    const [association, menu] = INTEGRATION_ROWS;
    await menu.toggle(s.integration);
    expect([association.on(s.integration), menu.on(s.integration)]).toEqual([false, true]);
    await association.toggle(s.integration);
    expect([association.on(s.integration), menu.on(s.integration)]).toEqual([true, true]);
    expect(s.names().filter((cmd) => cmd.startsWith('set_'))).toEqual(['set_context_menu', 'set_file_association']);
  });
});
