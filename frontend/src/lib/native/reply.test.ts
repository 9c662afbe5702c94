import { describe, expect, it } from 'vitest';
import { readJson, readReply } from './reply';

describe('readReply', () => {
  it('keeps the members of a reply in the order the text lists them', () => {
    const text =
      '{"ok":{"install_dir":false,"start_menu_lnk":true,"desktop_lnk":false,"uninstall_reg":true,"user_dir":false,"user_lnk":false}}';
    const outcome = readReply(text);
    expect(outcome.ok).toBe(true);
    expect(Object.keys((outcome as { value: object }).value)).toEqual([
      'install_dir',
      'start_menu_lnk',
      'desktop_lnk',
      'uninstall_reg',
      'user_dir',
      'user_lnk',
    ]);
  });

  it.each([
    ['{"ok":null}', { ok: true, value: null }],
    ['{"ok":[3,1,2]}', { ok: true, value: [3, 1, 2] }],
    ['{"ok":"text"}', { ok: true, value: 'text' }],
    ['S', { ok: true, value: '' }],
    ['S{"ok":1}\u0000"\\ 文档 😀', { ok: true, value: '{"ok":1}\u0000"\\ 文档 😀' }],
    ['{"err":"打开注册表失败: Not a directory (os error 20)"}', { ok: false, message: '打开注册表失败: Not a directory (os error 20)' }],
    ['{"err":""}', { ok: false, message: '' }],
    ['not json', { ok: false, message: 'malformed reply: not json' }],
    ['[1]', { ok: false, message: 'malformed reply: [1]' }],
  ])('reads %s', (text, expected) => {
    expect(readReply(text)).toEqual(expected);
  });

  it('treats a value that is not text as malformed', () => {
    expect(readReply({ ok: 1 })).toEqual({ ok: false, message: 'malformed reply: [object Object]' });
  });
});

describe('readJson', () => {
  it.each([
    ['{"b":1,"a":2}', { b: 1, a: 2 }],
    ['"/tmp/a.md"', '/tmp/a.md'],
    ['null', null],
    ['{broken', null],
    [undefined, null],
  ])('reads %s', (text, expected) => {
    const value = readJson(text);
    expect(value).toEqual(expected);
    if (value && typeof value === 'object') expect(Object.keys(value)).toEqual(Object.keys(expected as object));
  });
});
