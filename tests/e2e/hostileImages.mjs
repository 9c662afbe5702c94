// Images made to cost the engine too much, and how a view came out with them: shared by the
// hostile-input tests and the hostile benchmark.
import { eventually } from './harness.mjs';

/** An SVG of `levels` groups, each holding ten `<use>` of the one below (10^levels clones). */
export function nestedUseSvg(levels) {
  const groups = Array.from({ length: levels }, (_, k) => `<g id="l${k + 1}">${`<use xlink:href="#l${k}"/>`.repeat(10)}</g>`).join('');
  return `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><defs><rect id="l0" width="1" height="1"/>${groups}</defs><use xlink:href="#l${levels}"/></svg>`;
}

/** The placeholder texts of a 20,000 × 20,000 picture and of an SVG whose uses expand too far. */
export const TOO_MANY_PIXELS = '图片加载失败: 图片尺寸过大（20000 × 20000 像素），当前仅支持 1.2 亿像素以内的图片';
export const TOO_MANY_CLONES = '图片加载失败: SVG 图片过于复杂（引用展开后超过 2 万个元素），无法显示';

/** Each image of a view, once all `count` have one: its placeholder's text, or its size once the engine shows it. */
export const imageOutcomes = (app, selector, count) =>
  eventually(() =>
    app.browser.execute(
      (sel, n) => {
        const images = [...document.querySelectorAll(`${sel} img`)];
        const seen = images.map((img) => [img.alt, img.classList.contains('img-error') ? img.title : img.complete && img.naturalWidth > 0 ? `shown ${img.naturalWidth}×${img.naturalHeight}` : null]);
        return seen.length === n && seen.every(([, outcome]) => outcome !== null) ? seen : null;
      },
      selector,
      count,
    ),
  );

/**
 * A loopback HTTP server of images, `routes` mapping a path to [type, bytes]. `asked` records
 * each request as "path accept agent": the engine names itself and asks for images first, the
 * app's own fetch does neither ("*\/* no agent").
 */
export async function startImageServer(routes) {
  const { createServer } = await import('node:http');
  const asked = [];
  const server = createServer((req, res) => {
    asked.push(`${req.url} ${req.headers.accept} ${req.headers['user-agent'] ?? 'no agent'}`);
    const [type, body] = routes[req.url] ?? ['text/plain', Buffer.from('not found')];
    res.writeHead(routes[req.url] ? 200 : 404, { 'Content-Type': type, 'Content-Length': body.length });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    asked,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
