// The diagram editor's footer: the style groups (fill, stroke, font, line, align, distribute,
// layer, size, text, rotate), each enabled by what the selection holds, and their state shown
// from the one chosen cell's style.

import type { StyleObject } from './codec';
import {
  ARROWS,
  enabledGroups,
  FILL_SWATCHES,
  fontSizeOf,
  rotated,
  sameColor,
  steppedFontSize,
  STROKE_SWATCHES,
  toggledFontStyle,
  type GroupId,
} from './editing';
import { button, el } from './elements';
import type { EditorSession } from './session';

/** Fills the footer; the answer shows the selection's groups and style. */
export function buildFooter(footer: HTMLElement, session: EditorSession): { refresh(): void } {
  const s = session;
  const groups = new Map<GroupId, HTMLElement>();
  const group = (id: GroupId, label: string) => {
    const g = el('div', 'drawio-group');
    g.dataset.group = id;
    g.append(el('span', 'drawio-group-label', label));
    footer.append(g);
    groups.set(id, g);
    return g;
  };
  const swatches = (g: HTMLElement, colors: string[], key: 'fillColor' | 'strokeColor', resetTitle: string) => {
    for (const color of colors) {
      const b = button(g, '', color, () => s.setKey(s.vertices(), key, color), 'drawio-swatch');
      b.style.background = color;
      b.dataset.color = color;
    }
    button(g, '↺', resetTitle, () => s.setKey(s.vertices(), key, null));
  };
  swatches(group('fill', '填充'), FILL_SWATCHES, 'fillColor', '恢复默认填充');
  swatches(group('stroke', '描边'), STROKE_SWATCHES, 'strokeColor', '恢复默认描边');
  const font = group('font', '字号');
  button(font, 'A-', '减小字号', () => s.restyle(s.vertices(), (st) => ({ ...st, fontSize: steppedFontSize(st, -1) })));
  const sizeText = el('span', 'drawio-font-size', '14');
  font.append(sizeText);
  button(font, 'A+', '增大字号', () => s.restyle(s.vertices(), (st) => ({ ...st, fontSize: steppedFontSize(st, 1) })));
  const bold = button(font, 'B', '粗体', () => s.setKey(s.vertices(), 'fontStyle', toggledFontStyle(s.styleOf(s.vertices()[0]), 1)));
  const italic = button(font, 'I', '斜体', () => s.setKey(s.vertices(), 'fontStyle', toggledFontStyle(s.styleOf(s.vertices()[0]), 2)));
  const line = group('line', '线型');
  const solid = button(line, '实线', '实线', () =>
    s.restyle(s.edges(), (st) => {
      const next = { ...st };
      delete next.dashed;
      delete next.dashPattern;
      return next;
    }),
  );
  const dashed = button(line, '虚线', '虚线', () => s.setKey(s.edges(), 'dashed', 1));
  line.append(el('span', 'drawio-group-label', '粗细'));
  const widths = [1, 2, 3].map((w) => button(line, String(w), `粗细 ${w}`, () => s.setKey(s.edges(), 'strokeWidth', w)));
  line.append(el('span', 'drawio-group-label', '箭头'));
  const arrowSelect = (key: 'startArrow' | 'endArrow') => {
    const select = el('select', `drawio-${key}`);
    for (const a of ARROWS) select.append(new Option(a.label, a.value));
    select.addEventListener('change', () => s.setKey(s.edges(), key, select.value || null));
    line.append(select);
    return select;
  };
  const startArrow = arrowSelect('startArrow');
  const endArrow = arrowSelect('endArrow');
  const align = group('align', '对齐');
  for (const [label, value] of [['左', 'left'], ['居中', 'center'], ['右', 'right'], ['上', 'top'], ['中', 'middle'], ['下', 'bottom']])
    button(align, label, label, () => s.update(() => s.graph.alignCells(value, s.vertices())));
  const dist = group('distribute', '分布');
  button(dist, '横向', '横向分布', () => s.spread('x'));
  button(dist, '纵向', '纵向分布', () => s.spread('y'));
  const layer = group('layer', '图层');
  button(layer, '顶层', '移到顶层', () => s.update(() => s.graph.orderCells(false, s.selected())));
  button(layer, '底层', '移到底层', () => s.update(() => s.graph.orderCells(true, s.selected())));
  const size = group('size', '尺寸');
  button(size, '等宽', '等宽', () => s.sameSize(true, false));
  button(size, '等高', '等高', () => s.sameSize(false, true));
  button(size, '等大', '等大', () => s.sameSize(true, true));
  button(group('text', '文字'), '交换文字', '交换文字', () => s.swapTexts());
  const rotate = group('rotate', '旋转');
  button(rotate, '↺ 90°', '逆时针旋转 90°', () => s.setKey(s.vertices(), 'rotation', rotated(s.styleOf(s.vertices()[0]), -90)));
  button(rotate, '↻ 90°', '顺时针旋转 90°', () => s.setKey(s.vertices(), 'rotation', rotated(s.styleOf(s.vertices()[0]), 90)));

  const arrow = (v: unknown) => (ARROWS.some((a) => a.value === v) ? String(v) : '');
  return {
    refresh: () => {
      const on = enabledGroups(s.vertices().length, s.edges().length);
      for (const [id, g] of groups) g.classList.toggle('disabled', !on[id]);
      const single: StyleObject = s.selected().length === 1 ? s.styleOf(s.selected()[0]) : {};
      for (const b of footer.querySelectorAll<HTMLElement>('.drawio-swatch')) {
        const key = b.closest('[data-group="fill"]') ? 'fillColor' : 'strokeColor';
        b.classList.toggle('active', sameColor(single[key], b.dataset.color!));
      }
      sizeText.textContent = String(fontSizeOf(single));
      const fontStyle = Number(single.fontStyle ?? 0);
      bold.classList.toggle('active', (fontStyle & 1) !== 0);
      italic.classList.toggle('active', (fontStyle & 2) !== 0);
      const isDashed = Number(single.dashed ?? 0) === 1;
      dashed.classList.toggle('active', isDashed);
      solid.classList.toggle('active', !isDashed);
      widths.forEach((b, i) => b.classList.toggle('active', Number(single.strokeWidth ?? 1) === i + 1));
      startArrow.value = arrow(single.startArrow);
      endArrow.value = arrow(single.endArrow);
    },
  };
}
