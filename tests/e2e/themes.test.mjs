// Colour themes, custom themes and fonts through the real app. No network is used: the
// diagram engine is copied into the cache from the tests' own pinned package.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, framesDrawn, screenshot, seedMermaidCache, startApp, tempDir } from './harness.mjs';
import { readPng } from './png.mjs';

const DOC = ['# Themes', '', 'It can’t be 中文 text.', '', 'On the page ![two](two.svg) an image.', '', '> Quoted ![two](two.svg) image.', '', '```mermaid', 'graph TD', '  A[Start] --> B[End]', '```', '', '| Name | Value | Note |', '|---|---:|:---:|', '| `alpha` | 1 | first |', '| beta | 22 | a longer note |', ''].join('\n');

const run = (app, fn, ...args) => app.browser.execute(fn, ...args);
const hook = (app, name, args = {}) => app.invoke(`plugin:test|${name}`, args);
const trayIcon = async (app) => (await hook(app, 'tray_state')).icon;
/** The ids of the checked items of the native theme submenu. */
const checkedThemes = async (app) => {
  const ids = ['default', 'github', 'glacier', 'night', 'mint', 'lychee', 'violet', 'paper', 'forest', 'gold', 'typewriter', 'dark'];
  const checked = [];
  for (const id of ids) if ((await hook(app, 'menu_state', { id: `theme_${id}` })).item.checked) checked.push(id);
  return checked.join(',');
};

const bodyTheme = (app) =>
  run(app, () => ({
    id: document.body.getAttribute('data-theme'),
    dark: document.body.classList.contains('theme-dark'),
    bg: getComputedStyle(document.body).getPropertyValue('--color-bg').trim(),
    scheme: getComputedStyle(document.body).colorScheme,
  }));
const storedTheme = (app) => run(app, () => JSON.parse(localStorage.getItem('velloran.prefs')).data.defaultTheme);
/** The fill of the first drawn diagram's first node. */
const nodeFill = (app) =>
  run(app, () => {
    const rect = document.querySelector('article.markdown-body:not(.hidden) pre.mermaid-rendered svg .node rect');
    return rect ? getComputedStyle(rect).fill : null;
  });

/** An image whose left half is white and whose right half is `IMAGE_RIGHT`. */
const IMAGE_RIGHT = [200, 100, 50];
const TWO_COLOURS = `<svg xmlns="http://www.w3.org/2000/svg" width="80" height="40"><rect width="40" height="40" fill="#fff"/><rect x="40" width="40" height="40" fill="rgb(${IMAGE_RIGHT})"/></svg>`;

describe('themes and fonts', () => {
  const dataDir = tempDir('norva-themes-data-');
  let doc;
  let app;
  before(async () => {
    await seedMermaidCache(dataDir);
    doc = path.join(tempDir('norva-themes-'), 'themes.md');
    writeFileSync(doc, DOC);
    writeFileSync(path.join(path.dirname(doc), 'two.svg'), TWO_COLOURS);
    app = await startApp({ args: [doc], dataDir });
    await eventually(() => nodeFill(app));
  });
  after(async () => app && (await app.stop()));

  it('starts with the default theme, the light icon and Latin text set in a Latin font', async () => {
    assert.deepEqual(await bodyTheme(app), { id: 'default', dark: false, bg: '#FFFFFF', scheme: 'light' });
    assert.equal(await trayIcon(app), 'light');
    assert.equal(await nodeFill(app), 'rgb(228, 228, 228)');
    // In a CJK font the apostrophe is full width ("It can’ t"); in a Latin one it is narrow.
    const widths = await run(app, () => {
      const paragraph = [...document.querySelectorAll('article.markdown-body p')].find((p) => p.textContent.includes('can’t'));
      const text = paragraph.firstChild;
      const width = (ch) => {
        const range = document.createRange();
        const at = text.data.indexOf(ch);
        range.setStart(text, at);
        range.setEnd(text, at + 1);
        return range.getBoundingClientRect().width;
      };
      return { apostrophe: width('’'), cjk: width('中') };
    });
    assert.ok(widths.apostrophe < widths.cjk * 0.6, JSON.stringify(widths));
    // The default stacks hold only the families this system has (the Latin families of the
    // configuration are not installed here), the Chinese face still after the generic family.
    const stacks = await run(app, () => ({
      sans: getComputedStyle(document.documentElement).getPropertyValue('--font-sans').trim(),
      mono: getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim(),
    }));
    assert.match(stacks.sans, /^system-ui, sans-serif, ["']Noto Sans CJK SC["']$/);
    assert.match(stacks.mono, /monospace, ["']Noto Sans Mono CJK SC["']$/);
    assert.doesNotMatch(`${stacks.sans} ${stacks.mono}`, /Inter|SF Pro|PingFang|YaHei|JetBrains|SF Mono|Cascadia/);
  });

  it('"theme_dark" from the native menu: dark page, dark icon, stored, diagrams redrawn', async () => {
    await hook(app, 'menu_click', { id: 'theme_dark' });
    await eventually(async () => (await bodyTheme(app)).id === 'dark');
    assert.deepEqual(await bodyTheme(app), { id: 'dark', dark: true, bg: '#0D1117', scheme: 'dark' });
    await eventually(async () => (await trayIcon(app)) === 'dark');
    assert.equal(await storedTheme(app), 'dark');
    await eventually(async () => (await nodeFill(app)) === 'rgb(22, 35, 51)');
    await eventually(async () => (await checkedThemes(app)) === 'dark');
  });

  it('the dark page reaches the window\'s edges: no frame of another colour around it', async () => {
    const file = path.join(tempDir('norva-frame-'), 'window.png');
    await hook(app, 'snapshot_window', { label: 'main', path: file });
    const { width, height, channels, pixels } = readPng(readFileSync(file));
    const light = [];
    // The outer ring of 3 pixels, where a native border would show.
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        if (x >= 3 && y >= 3 && x < width - 3 && y < height - 3) continue;
        const at = (y * width + x) * channels;
        if (Math.min(pixels[at], pixels[at + 1], pixels[at + 2]) > 160) light.push([x, y]);
      }
    }
    assert.deepEqual(light.slice(0, 5), [], `${light.length} light pixels on the edge of ${width}x${height}`);
  });

  it('a restart keeps the theme and sets the dark icon; "theme_typewriter" brings the light one back', async () => {
    await app.stored('"defaultTheme":"dark"');
    await app.stop();
    app = await startApp({ args: [doc], dataDir });
    await eventually(async () => (await bodyTheme(app)).id === 'dark');
    await eventually(async () => (await trayIcon(app)) === 'dark');
    await eventually(async () => (await nodeFill(app)) === 'rgb(22, 35, 51)');
    await eventually(async () => (await checkedThemes(app)) === 'dark');
    await hook(app, 'menu_click', { id: 'theme_typewriter' });
    await eventually(async () => (await trayIcon(app)) === 'light');
    assert.equal((await bodyTheme(app)).id, 'typewriter');
    assert.equal(await storedTheme(app), 'typewriter');
  });

  it('under a light theme images are multiplied onto what lies beneath them: the page, a quotation, in reading and in the split preview', async () => {
    assert.equal((await bodyTheme(app)).id, 'typewriter');
    for (const view of ['article.markdown-body:not(.hidden)', '.preview-pane .markdown-body']) {
      if (view.startsWith('.preview-pane')) {
        await hook(app, 'menu_click', { id: 'edit_split' });
        await eventually(() => run(app, () => !!document.querySelector('.preview-pane .markdown-body img')));
      }
      await imagesMultiplied(view);
    }
    await hook(app, 'menu_click', { id: 'edit_split' });
    await eventually(() => run(app, () => !document.querySelector('.preview-pane')));
  });

  async function imagesMultiplied(view) {
    const spots = await eventually(() =>
      run(app, (view) => {
        const images = [...document.querySelectorAll(`${view} img`)];
        if (images.length !== 2 || !images.every((img) => img.complete && img.naturalWidth > 0)) return null;
        const rgb = (el) => getComputedStyle(el).backgroundColor.match(/\d+/g).map(Number);
        const scale = devicePixelRatio;
        return images.map((img) => {
          const box = img.getBoundingClientRect();
          const y = Math.round((box.top + box.height / 2) * scale);
          return {
            beneath: rgb(img.closest('blockquote') ?? document.body),
            left: [Math.round((box.left + 10) * scale), y],
            right: [Math.round((box.right - 10) * scale), y],
          };
        });
      }, view),
    );
    // The frame showing the images has been drawn.
    await framesDrawn(app);
    const shot = readPng(await screenshot(app));
    const pixel = ([x, y]) => [...shot.pixels.subarray((y * shot.width + x) * shot.channels, (y * shot.width + x) * shot.channels + 3)];
    const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 2);
    assert.notDeepEqual(spots[0].beneath, spots[1].beneath, 'the quotation has its own background');
    for (const { beneath, left, right } of spots) {
      // White times the colour beneath is that colour; the right half is the product.
      const product = IMAGE_RIGHT.map((v, i) => Math.round((v * beneath[i]) / 255));
      assert.ok(near(pixel(left), beneath), `${view}: white half ${pixel(left)} over ${beneath}`);
      assert.ok(near(pixel(right), product), `${view}: coloured half ${pixel(right)}, want ${product}`);
    }
  }

  it('table cells look as with plain padding: in reading, in the split preview and in the in-place table editor', async () => {
    const views = [
      ['article.markdown-body:not(.hidden) table', () => null],
      ['.preview-pane .markdown-body table', () => hook(app, 'menu_click', { id: 'edit_split' })],
      ['.inline-editing table', async () => {
        await hook(app, 'menu_click', { id: 'edit_split' });
        await eventually(() => run(app, () => !document.querySelector('.preview-pane')));
        await run(app, () => window.__norvaTest.shell.enterInlineMode());
        await (await app.browser.$('article.markdown-body:not(.hidden) td')).click();
      }],
    ];
    // A focused cell's caret blinks between two shots; the look compared is the table's, not the caret's.
    await run(app, () => {
      const still = document.head.appendChild(document.createElement('style'));
      still.id = 'still-caret';
      still.textContent = '* { caret-color: transparent !important }';
    });
    for (const [table, enter] of views) {
      await enter();
      await eventually(() => run(app, (table) => document.querySelector(table)?.querySelector('td') != null, table));
      const withTheme = await tableLook(table);
      await run(app, () => {
        const plain = document.head.appendChild(document.createElement('style'));
        plain.id = 'plain-cells';
        plain.textContent = '.markdown-body th, .markdown-body td { padding: 6px 12px !important }';
      });
      const plain = await tableLook(table);
      await run(app, () => document.getElementById('plain-cells').remove());
      // The theme's cell rule reaches the cells of every view, the in-place editor's grid too.
      assert.equal(withTheme.padding, '6px 12px', table);
      assert.deepEqual(withTheme.boxes, plain.boxes, `${table}: cell boxes`);
      assert.ok(withTheme.pixels.equals(plain.pixels), `${table}: the table's pixels differ`);
    }
    await run(app, () => document.getElementById('still-caret').remove());
    await app.browser.keys('Escape');
    await eventually(() => run(app, () => !document.querySelector('.inline-editing')));
    await run(app, () => {
      window.__norvaTest.shell.workspace.setInlineMode(false);
    });
  });

  /** Every cell's box and the table's pixels on screen, once the frame showing them is drawn. */
  async function tableLook(table) {
    await run(app, (table) => document.querySelector(table).scrollIntoView({ block: 'nearest' }), table);
    // Entering in-place editing fades the block's background in; shoot once no transition runs.
    await eventually(() => run(app, (table) => {
      const block = document.querySelector(table).closest('.inline-editing');
      return !block || block.getAnimations().length === 0;
    }, table));
    await framesDrawn(app);
    const { boxes, area, padding } = await run(app, (table) => {
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];
      };
      const element = document.querySelector(table);
      return {
        boxes: [...element.querySelectorAll('th, td')].map(box),
        area: box(element).map((v) => Math.round(v * devicePixelRatio)),
        padding: getComputedStyle(element.querySelector('td')).padding,
      };
    }, table);
    const shot = readPng(await screenshot(app));
    const [left, top, width, height] = area;
    const rows = [];
    for (let y = top; y < top + height; y++) {
      const start = (y * shot.width + left) * shot.channels;
      rows.push(shot.pixels.subarray(start, start + width * shot.channels));
    }
    return { boxes, padding, pixels: Buffer.concat(rows) };
  }

  it('the theme editor saves a dark custom theme; deleting the current one returns to "default"', async () => {
    await run(app, () => window.__norvaTest.themes.openThemeDialog());
    await (await app.browser.$('.theme-dialog .theme-open-editor')).click();
    const field = await app.browser.$('.theme-editor .colour-text');
    await field.waitForExist();
    assert.equal(await field.getValue(), '#F5F0E8');
    await run(app, () => {
      const input = document.querySelector('.theme-editor .colour-text');
      input.value = '#333333';
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    // The live preview recolours the whole window before anything is saved.
    await eventually(async () => (await bodyTheme(app)).bg === '#333333');
    assert.equal(await storedTheme(app), 'typewriter');
    await (await app.browser.$('.theme-editor .save-new')).click();
    await eventually(async () => (await bodyTheme(app)).id === 'custom-1');
    await eventually(async () => (await trayIcon(app)) === 'dark');
    assert.equal(await storedTheme(app), 'custom-1');
    const stored = await run(app, () => JSON.parse(localStorage.getItem('velloran.customThemes')).data);
    assert.deepEqual(
      stored.map((t) => [t.id, t.name, t.colors.bg]),
      [['custom-1', '墨水蓝 自定义', '#333333']],
    );
    await (await app.browser.$('.theme-editor .cancel')).click();
    assert.equal(await run(app, () => document.querySelectorAll('style[data-theme-preview]').length), 0);
    assert.equal((await bodyTheme(app)).dark, true);

    await (await app.browser.$('.theme-dialog .theme-item[data-theme-id="custom-1"] .theme-delete')).click();
    await eventually(async () => (await bodyTheme(app)).id === 'default');
    assert.equal(await storedTheme(app), 'default');
    await eventually(async () => (await trayIcon(app)) === 'light');
    assert.equal(await run(app, () => document.querySelectorAll('style[data-custom-theme]').length), 0);
  });

  it('a chosen system font sets --font-sans on the root', async () => {
    await run(app, () => window.__norvaTest.themes.chooseFont('body', 'sys|DejaVu Serif'));
    const fonts = await run(app, () => ({
      root: document.documentElement.style.getPropertyValue('--font-sans'),
      body: getComputedStyle(document.querySelector('article.markdown-body p')).fontFamily,
      stored: JSON.parse(localStorage.getItem('velloran.prefs')).data.fontFamilyBody,
    }));
    assert.match(fonts.root, /^["']DejaVu Serif["'], ["']PingFang SC["']/);
    assert.match(fonts.body, /DejaVu Serif/);
    assert.equal(fonts.stored, 'sys|DejaVu Serif');
    // Back to the default: the root's own variable goes and the default stack applies again.
    await run(app, () => window.__norvaTest.themes.chooseFont('body', 'default'));
    const back = await run(app, () => ({
      root: document.documentElement.style.getPropertyValue('--font-sans'),
      used: getComputedStyle(document.documentElement).getPropertyValue('--font-sans').trim(),
    }));
    assert.deepEqual(back.root, '');
    assert.match(back.used, /^system-ui, sans-serif/);
  });
});
