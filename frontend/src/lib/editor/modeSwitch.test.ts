import { describe, expect, it } from 'vitest';
import { isReadOnlyTab } from '$lib/tabs/document-tab.svelte';
import { editButtonTitle, type ModeSwitchTab } from './modeSwitch';

describe('the edit button', () => {
  // The title names the reason exactly when the button is off (no tab, or a read-only one).
  it.each<[string, ModeSwitchTab | null, string, boolean]>([
    ['no tab', null, '先打开一个文件', false],
    ['a code file', { kind: 'code' }, '代码文件仅支持只读查看', false],
    ['a plain text file', { kind: 'txt' }, '纯文本仅支持只读阅读', false],
    ['a Markdown file', { kind: 'md' }, '进入就地编辑', true],
  ])('with %s is titled %j', (_name, tab, title, enabled) => {
    expect(editButtonTitle(tab)).toBe(title);
    expect(!!tab && !isReadOnlyTab(tab)).toBe(enabled);
  });
});
