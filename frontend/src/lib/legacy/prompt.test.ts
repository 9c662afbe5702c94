import { beforeEach, describe, expect, it } from 'vitest';
import { FakeStorage } from '$lib/prefs/fakeStorage';
import { useStorage } from '$lib/prefs/storage';
import { PreferencesStore } from '$lib/prefs/preferences';
import type { LegacyInstallState } from './leftovers';
import { LegacyCleanupPrompt } from './prompt.svelte';

const found: LegacyInstallState = {
  install_dir: true,
  start_menu_lnk: false,
  desktop_lnk: true,
  uninstall_reg: false,
  user_dir: false,
  user_lnk: false,
};

/** A prompt over a fake bridge; `migrate` settles the pending clean-up by hand. */
function setup(detection: unknown = found) {
  const prefs = new PreferencesStore();
  const calls: string[] = [];
  let settle: { resolve(v: unknown): void; reject(e: unknown): void } | null = null;
  const prompt = new LegacyCleanupPrompt({
    invoke: <T>(cmd: string) => {
      calls.push(cmd);
      if (cmd === 'detect_legacy_install')
        return detection instanceof Error ? Promise.reject(detection) : Promise.resolve(detection as T);
      return new Promise<T>((resolve, reject) => (settle = { resolve: resolve as (v: unknown) => void, reject }));
    },
    migrated: () => prefs.prefs.legacyMigrated,
    markMigrated: () => void prefs.setPref('legacyMigrated', true),
  });
  return {
    prompt,
    prefs,
    calls,
    finish: async (outcome: { ok: unknown } | { error: unknown }) => {
      if ('ok' in outcome) settle!.resolve(outcome.ok);
      else settle!.reject(outcome.error);
      await Promise.resolve();
      await Promise.resolve();
    },
  };
}

beforeEach(() => useStorage(new FakeStorage()));

describe('LegacyCleanupPrompt', () => {
  it('prompts at start when leftovers are found and not migrated before', async () => {
    const { prompt } = setup();
    await prompt.startupDetection();
    expect(prompt.state).toBe('prompt');
    expect(prompt.leftoverListText()).toBe('旧安装目录、桌面快捷方式');
    expect(prompt.entriesShown).toBe(true);
  });

  it.each([
    ['nothing found', { ...found, install_dir: false, desktop_lnk: false }],
    ['the detection failed', new Error('no command')],
  ])('stays idle without entries when %s', async (_name, detection) => {
    const { prompt } = setup(detection);
    await prompt.startupDetection();
    expect(prompt.state).toBe('idle');
    expect(prompt.entriesShown).toBe(false);
    expect(prompt.leftoverListText()).toBe('');
  });

  it('stays idle without entries once migrated', async () => {
    const { prompt, prefs } = setup();
    prefs.setPref('legacyMigrated', true);
    await prompt.startupDetection();
    expect(prompt.state).toBe('idle');
    expect(prompt.entriesShown).toBe(false);
  });

  it('a success saves the flag, hides the entries, and "恢复默认" brings them back', async () => {
    const { prompt, prefs, finish } = setup();
    await prompt.startupDetection();
    const run = prompt.runLegacyCleanup();
    expect(prompt.state).toBe('migrating');
    await finish({ ok: null });
    await run;
    expect(prompt.state).toBe('done');
    expect(new PreferencesStore().prefs.legacyMigrated).toBe(true); // saved
    expect(prompt.entriesShown).toBe(false);
    prompt.confirm();
    expect(prompt.state).toBe('idle');

    prefs.reset();
    expect(prompt.entriesShown).toBe(true);
  });

  it('a failure shows its message, keeps the flag off, and "重试" runs again', async () => {
    const { prompt, prefs, calls, finish } = setup();
    await prompt.startupDetection();
    let run = prompt.runLegacyCleanup();
    await finish({ error: '清理失败（残留项）：x，可稍后重试' });
    await run;
    expect(prompt.state).toBe('error');
    expect(prompt.errorText).toBe('清理失败（残留项）：x，可稍后重试');
    expect(prefs.prefs.legacyMigrated).toBe(false);

    run = prompt.runLegacyCleanup();
    expect(prompt.state).toBe('migrating');
    await finish({ error: '' });
    await run;
    expect(prompt.errorText).toBe('');
    expect(calls.filter((c) => c === 'migrate_legacy_install')).toHaveLength(2);

    run = prompt.runLegacyCleanup();
    await finish({ error: new Error('boom') });
    await run;
    expect(prompt.errorText).toBe('boom');
  });

  it('while migrating, entries and a second run start nothing and the view stays', async () => {
    const { prompt, calls, finish } = setup();
    await prompt.startupDetection();
    const run = prompt.runLegacyCleanup();
    prompt.openFromEntry();
    prompt.backdrop();
    void prompt.runLegacyCleanup();
    expect(prompt.state).toBe('migrating');
    expect(calls.filter((c) => c === 'migrate_legacy_install')).toHaveLength(1);
    await finish({ ok: null });
    await run;
    expect(prompt.state).toBe('done');
  });

  it('"稍后清理" stores nothing and the entry opens the prompt again', async () => {
    const { prompt, prefs } = setup();
    await prompt.startupDetection();
    prompt.later();
    expect(prompt.state).toBe('idle');
    expect(prefs.prefs.legacyMigrated).toBe(false);
    prompt.openFromEntry();
    expect(prompt.state).toBe('prompt');
    void prompt.runLegacyCleanup();
    expect(prompt.state).toBe('migrating');
  });
});
