import { describe, expect, it } from 'vitest';
import {
  asLegacyInstallState,
  errorViewText,
  leftoverListText,
  leftoversFound,
  nextPromptState,
  type LegacyInstallState,
  type PromptEvent,
  type PromptState,
} from './leftovers';

const none: LegacyInstallState = {
  install_dir: false,
  start_menu_lnk: false,
  desktop_lnk: false,
  uninstall_reg: false,
  user_dir: false,
  user_lnk: false,
};

describe('leftoverListText', () => {
  it.each([
    [null, ''],
    [none, ''],
    [{ ...none, user_lnk: true }, '用户快捷方式'],
    [{ ...none, install_dir: true, desktop_lnk: true }, '旧安装目录、桌面快捷方式'],
    [
      { install_dir: true, start_menu_lnk: true, desktop_lnk: true, uninstall_reg: true, user_dir: true, user_lnk: true },
      '旧安装目录、开始菜单快捷方式、桌面快捷方式、卸载注册项、旧用户安装目录、用户快捷方式',
    ],
  ])('%j lists %j', (state, text) => {
    expect(leftoverListText(state)).toBe(text);
    expect(leftoversFound(state)).toBe(text !== '');
  });

  it('reads a reply member by member, counting only true', () => {
    expect(asLegacyInstallState({ ...none, user_dir: 1, desktop_lnk: true })).toEqual({ ...none, desktop_lnk: true });
    expect(asLegacyInstallState(null)).toBeNull();
    expect(asLegacyInstallState('x')).toBeNull();
  });
});

describe('nextPromptState', () => {
  const table: [PromptState, PromptEvent, PromptState][] = [
    ['idle', 'leftoversAtStart', 'prompt'],
    ['idle', 'entry', 'prompt'],
    ['done', 'entry', 'prompt'],
    ['error', 'entry', 'prompt'],
    ['migrating', 'entry', 'migrating'],
    ['prompt', 'cleanNow', 'migrating'],
    ['prompt', 'later', 'idle'],
    ['prompt', 'backdrop', 'idle'],
    ['migrating', 'backdrop', 'migrating'],
    ['migrating', 'succeeded', 'done'],
    ['migrating', 'failed', 'error'],
    ['done', 'confirm', 'idle'],
    ['done', 'backdrop', 'idle'],
    ['error', 'retry', 'migrating'],
    ['error', 'later', 'idle'],
    ['error', 'backdrop', 'idle'],
    // "立即清理" and "重试" are the only ways into "migrating".
    ['idle', 'cleanNow', 'idle'],
    ['idle', 'retry', 'idle'],
    ['done', 'retry', 'done'],
    ['error', 'cleanNow', 'error'],
    ['prompt', 'retry', 'prompt'],
  ];
  it.each(table)('%s --%s--> %s', (from, event, to) => {
    expect(nextPromptState(from, event)).toBe(to);
  });
});

describe('errorViewText', () => {
  it('falls back for an empty message and keeps any other unchanged', () => {
    expect(errorViewText('')).toBe('清理失败，请稍后重试。');
    expect(errorViewText('写入迁移脚本失败: x')).toBe('写入迁移脚本失败: x');
  });
});
