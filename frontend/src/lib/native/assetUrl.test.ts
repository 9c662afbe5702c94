import { describe, expect, it } from 'vitest';
import { assetUrlToPath } from './assetUrl';
import { convertFileSrc } from './index';

describe('assetUrlToPath', () => {
  it('inverts convertFileSrc', () => {
    for (const path of [
      '/home/u/notes/assets/a.png',
      '/tmp/with space/#hash?query&x=1%.png',
      '/文档/图片 1.PNG',
      'relative/a.png',
      'C:\\notes\\a.png',
    ]) {
      expect(assetUrlToPath(convertFileSrc(path))).toBe(path);
    }
  });

  it('accepts both forms with any case, and drops a verbatim prefix', () => {
    expect(assetUrlToPath('ASSET://LocalHost/%2Ftmp%2Fa.png')).toBe('/tmp/a.png');
    expect(assetUrlToPath('asset://other/%2Ftmp%2Fa.png')).toBe('/tmp/a.png');
    expect(assetUrlToPath('http://asset.localhost/C%3A%5Cx.png')).toBe('C:\\x.png');
    expect(assetUrlToPath('HTTPS://Asset.Localhost/%5C%5C%3F%5CC%3A%5Cx.png')).toBe('C:\\x.png');
  });

  it('gives null for other addresses and bad escapes', () => {
    for (const address of [
      'https://example.com/a.png',
      'http://localhost/a.png',
      'data:image/png;base64,AAAA',
      'app://localhost/a.png',
      'assets/a.png',
      'asset://localhost/%E0%A4%A',
      'asset://localhost/%ZZ',
    ]) {
      expect(assetUrlToPath(address)).toBeNull();
    }
  });
});
