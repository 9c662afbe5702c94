// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { failedImageReason, resolveLocalImages, watchImageFailures } from './images';

function container(html: string): HTMLElement {
  const el = document.createElement('article');
  el.innerHTML = html;
  return el;
}

const toAddress = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;

// A resolver that answers in reverse order of the calls, so the concurrent pass cannot
// rely on answers arriving in document order.
function reversingResolver(answers: Record<string, string | Error>) {
  const calls: string[] = [];
  const waiting: (() => void)[] = [];
  let released = false;
  const resolve = (mdPath: string, src: string) => {
    calls.push(`${mdPath}|${src}`);
    return new Promise<string>((ok, fail) => {
      waiting.push(() => {
        const answer = answers[src] ?? '图片路径解析失败: missing';
        if (typeof answer === 'string' && answer.startsWith('/')) ok(answer);
        else fail(answer);
      });
      // Every call is made synchronously by the pass; answer them all, last call first.
      queueMicrotask(() => {
        if (released) return;
        released = true;
        for (const run of [...waiting].reverse()) run();
      });
    });
  };
  return { calls, resolve };
}

describe('resolveLocalImages', () => {
  const html =
    '<img src="assets/a.png"><img src="https://x.org/b.png"><img src="DATA:image/png;base64,AA">' +
    '<img src="../outside.png"><img src="assets/a.png"><img src="http://x.org/c.png"><img src="asset://localhost/%2Fdone.png">';

  it('points local images at the local-file scheme and marks failures, leaving web and data addresses', async () => {
    const el = container(html);
    const { calls, resolve } = reversingResolver({
      'assets/a.png': '/notes/assets/a.png',
      '../outside.png': '图片路径超出允许范围',
    });
    await resolveLocalImages(el, '/notes/doc.md', resolve, toAddress);
    const imgs = Array.from(el.querySelectorAll('img'));
    expect(imgs.map((i) => i.getAttribute('src'))).toEqual([
      toAddress('/notes/assets/a.png'),
      'https://x.org/b.png',
      'DATA:image/png;base64,AA',
      '../outside.png',
      toAddress('/notes/assets/a.png'),
      'http://x.org/c.png',
      'asset://localhost/%2Fdone.png',
    ]);
    expect(imgs.map((i) => i.classList.contains('img-error'))).toEqual([false, false, false, true, false, false, false]);
    expect(imgs[3].title).toBe('图片加载失败: 图片路径超出允许范围');
    expect(calls.sort()).toEqual(['/notes/doc.md|../outside.png', '/notes/doc.md|assets/a.png']);
  });

  it('gives the same result as resolving one image after another', async () => {
    const sources = Array.from({ length: 30 }, (_, i) => (i % 4 === 0 ? `bad${i}.png` : `img/${i % 7}.png`));
    const markup = sources.map((s) => `<img src="${s}">`).join('');
    const answer = (src: string) => (src.startsWith('bad') ? Promise.reject(`no ${src}`) : Promise.resolve(`/d/${src}`));

    const concurrent = container(markup);
    let inFlight = 0;
    let most = 0;
    await resolveLocalImages(
      concurrent,
      '/d/x.md',
      async (_p, src) => {
        inFlight++;
        most = Math.max(most, inFlight);
        await new Promise((r) => setTimeout(r, (src.length * 7) % 5));
        inFlight--;
        return answer(src);
      },
      toAddress,
    );

    const sequential = container(markup);
    for (const img of Array.from(sequential.querySelectorAll('img'))) {
      try {
        img.setAttribute('src', toAddress(await answer(img.getAttribute('src')!)));
      } catch (e) {
        img.classList.add('img-error');
        img.title = `图片加载失败: ${e}`;
      }
    }
    expect(concurrent.innerHTML).toBe(sequential.innerHTML);
    expect(most).toBeGreaterThan(1);
  });

  it('takes the message of an Error and does nothing without a container', async () => {
    const el = container('<img src="x.png">');
    await resolveLocalImages(el, '/d/x.md', () => Promise.reject(new Error('boom')), toAddress);
    expect(el.querySelector('img')!.title).toBe('图片加载失败: boom');
    await expect(resolveLocalImages(null, '', () => Promise.resolve(''), toAddress)).resolves.toBeUndefined();
  });
});

describe('images the engine fails to load', () => {
  const isChecked = (src: string) => /^(?:https?|data):/i.test(src);
  const deps = (refusals: Record<string, string>, local: Record<string, { status: number; text: string }>) => ({
    isChecked,
    refusalOf: async (src: string) => {
      if (!(src in refusals)) throw new Error('no answer');
      return refusals[src];
    },
    localAnswer: async (address: string) => {
      if (!(address in local)) throw new Error('no answer');
      return local[address];
    },
  });
  const answers = deps(
    { 'http://x.test/bomb.png': '图片尺寸过大', 'data:image/png;base64,AAAA': 'SVG 图片含有循环引用，无法显示', 'https://x.test/none.png': '  ' },
    { 'asset://localhost/%2Fa.png': { status: 413, text: '图片过大（2048.0 MB）' }, 'asset://localhost/%2Fgone.png': { status: 404, text: 'not found' }, 'asset://localhost/%2Fok.png': { status: 200, text: '' }, 'asset://localhost/%2Fempty.png': { status: 413, text: '' } },
  );

  it.each([
    ['a refused web image: the check\'s reason', 'http://x.test/bomb.png', '图片尺寸过大'],
    ['a refused data image', 'data:image/png;base64,AAAA', 'SVG 图片含有循环引用，无法显示'],
    ['a web image the check did not refuse', 'https://x.test/none.png', '图片无法显示'],
    ['no answer from the check', 'https://x.test/unknown.png', '图片无法显示'],
    ['a local file refused by the scheme', 'asset://localhost/%2Fa.png', '图片过大（2048.0 MB）'],
    ['a local file gone', 'asset://localhost/%2Fgone.png', '图片文件无法读取'],
    ['a local file refused without a reason', 'asset://localhost/%2Fempty.png', '图片文件无法读取'],
    ['a local file that reads now', 'asset://localhost/%2Fok.png', '图片无法显示'],
    ['no answer for a local file', 'asset://localhost/%2Fother.png', '图片无法显示'],
  ])('%s', async (_name, src, reason) => {
    expect(await failedImageReason(src, answers)).toBe(reason);
  });

  it('gives a failed image of an article its placeholder, and leaves images still to be resolved and images outside articles alone', async () => {
    const page = document.createElement('div');
    page.innerHTML = `<article class="markdown-body"><img id="web" src="http://x.test/bomb.png"><img id="relative" src="pic.png"></article><img id="chrome" src="http://x.test/bomb.png">`;
    document.body.append(page);
    const stop = watchImageFailures(document, answers);
    for (const img of page.querySelectorAll('img')) img.dispatchEvent(new Event('error'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    const state = () => [...page.querySelectorAll('img')].map((img) => [img.id, img.className, img.title]);
    expect(state()).toEqual([
      ['web', 'img-error', '图片加载失败: 图片尺寸过大'],
      ['relative', '', ''],
      ['chrome', '', ''],
    ]);
    stop();
    const later = page.querySelector<HTMLImageElement>('#relative')!;
    later.src = 'http://x.test/bomb.png';
    later.dispatchEvent(new Event('error'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(later.className).toBe('');
    page.remove();
  });
});
