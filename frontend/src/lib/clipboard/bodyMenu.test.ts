import { describe, expect, it } from 'vitest';
import { bodyMenuRows, type BodyMenuState } from './bodyMenu';

const base: BodyMenuState = {
  splitEditing: false,
  diagramTarget: false,
  inkMode: false,
  outlineShown: true,
  immersive: false,
  plainText: false,
  inlineMode: false,
  favorite: false,
  hasSelection: false,
  secondary: false,
  canMerge: false,
  hint: (action) => `<${action}>`,
};
const labels = (s: Partial<BodyMenuState>) => bodyMenuRows({ ...base, ...s }).map((r) => (r === 'sep' ? '—' : r.label + (r.disabled ? '(off)' : '') + (r.hint ? ` ${r.hint}` : '')));

describe('body menu rows', () => {
  it('reading a Markdown tab', () => {
    expect(labels({})).toEqual([
      '铅笔标注 <inkToggle>',
      '关闭大纲',
      '复制为富文本(off)',
      '—',
      '分屏编辑 <edit>',
      '开启就地编辑 <inlineEdit>',
      '进入沉浸模式 <immersive>',
      '—',
      '收藏本文件',
      '—',
      '设置 <settings>',
      '关于',
    ]);
  });

  it('follows the states: diagram, ink, selection, immersive plain text, favourite, further window', () => {
    expect(
      labels({ diagramTarget: true, inkMode: true, outlineShown: false, hasSelection: true, immersive: true, plainText: true, favorite: true, secondary: true }),
    ).toEqual([
      '编辑框图 改动自动写回',
      '—',
      '退出铅笔 <inkToggle>',
      '打开大纲',
      '复制为富文本',
      '—',
      '退出沉浸模式 <immersive>',
      '—',
      '取消收藏',
      '合并回主窗口(off)',
      '—',
      '设置 <settings>',
      '关于',
    ]);
    expect(labels({ inlineMode: true, secondary: true, canMerge: true })).toContain('合并回主窗口');
    expect(labels({ inlineMode: true })).toContain('关闭就地编辑 <inlineEdit>');
  });

  it('split editing offers cut, copy, paste', () => {
    expect(labels({ splitEditing: true, favorite: true })).toEqual(['剪切', '复制', '粘贴', '—', '返回阅读', '取消收藏']);
  });
});
