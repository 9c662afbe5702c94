// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import * as docx from 'docx';
import { exportWordDocument, type WordExportDeps } from './exporter';
import { checkDocxPackage } from './testing/docxPackage.mjs';
import { fakeInvoke } from '$lib/native/fakeInvoke';

function fakeDeps(overrides: Partial<WordExportDeps> = {}) {
  const log: string[] = [];
  const writes: Record<string, unknown>[] = [];
  const deps: WordExportDeps = {
    saveDialog: async (options) => {
      log.push(`dialog ${JSON.stringify(options)}`);
      return '/out/doc.docx';
    },
    loadDocx: async () => {
      log.push('load');
      return docx;
    },
    invoke: fakeInvoke(async (cmd, args) => {
      log.push(cmd);
      if (cmd === 'save_file_base64') writes.push(args);
      return null;
    }),
    loadHtml2canvas: async () => Promise.reject(new Error('unused')),
    ...overrides,
  };
  return { deps, log, writes };
}

function article(html: string): HTMLElement {
  const el = document.createElement('article');
  el.innerHTML = html;
  return el;
}

describe('exportWordDocument', () => {
  it('asks for the path first, then loads, packs and writes once', async () => {
    const { deps, log, writes } = fakeDeps();
    const path = await exportWordDocument({ container: article('<h1>Hi</h1>'), defaultName: '未命名.docx', mdPath: '' }, deps);
    expect(path).toBe('/out/doc.docx');
    expect(log).toEqual(['dialog {"defaultPath":"未命名.docx","filters":[{"name":"Word 文档","extensions":["docx"]}]}', 'check_save_target', 'load', 'save_file_base64']);
    expect(writes[0].path).toBe('/out/doc.docx');
    expect(String(writes[0].dataBase64)).not.toMatch(/^data:/);
    expect(checkDocxPackage(String(writes[0].dataBase64)).text('word/document.xml')).toContain('>Hi<');
  });

  it('does nothing more when the dialog is cancelled', async () => {
    const { deps, log } = fakeDeps({ saveDialog: async () => null });
    expect(await exportWordDocument({ container: article('<p>x</p>'), defaultName: 'a.docx', mdPath: '/a.md' }, deps)).toBeNull();
    expect(log).toEqual([]);
  });

  it('rejects with the failure of loading or writing, and writes nothing after a failed load', async () => {
    const noLibrary = fakeDeps({ loadDocx: async () => Promise.reject(new TypeError('Importing a module script failed.')) });
    await expect(exportWordDocument({ container: article('<p>x</p>'), defaultName: 'a.docx', mdPath: '' }, noLibrary.deps)).rejects.toThrow('Importing a module script failed.');
    expect(noLibrary.writes).toEqual([]);
    const unwritable = fakeDeps({ invoke: async () => Promise.reject('保存失败: Not a directory (os error 20)') });
    await expect(exportWordDocument({ container: article('<p>x</p>'), defaultName: 'a.docx', mdPath: '' }, unwritable.deps)).rejects.toBe('保存失败: Not a directory (os error 20)');
    expect(unwritable.log).not.toContain('load');
    const full = fakeDeps({ invoke: async <T,>(cmd: string) => (cmd === 'save_file_base64' ? Promise.reject('保存失败: No space left on device') : (null as T)) });
    await expect(exportWordDocument({ container: article('<p>x</p>'), defaultName: 'a.docx', mdPath: '' }, full.deps)).rejects.toBe('保存失败: No space left on device');
  });
});
