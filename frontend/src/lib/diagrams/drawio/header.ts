// The diagram editor's header: the insert controls (shapes, connect mode, the line type of new
// edges, copy and paste), the title, and the view controls (zoom and its figure, fit, undo,
// redo, done).

import { fitGraph } from './graph';
import { LINE_TYPES, SHAPES, type LineType } from './editing';
import { button, el } from './elements';
import type { EditorSession } from './session';

/** Fills the header; the answer shows the graph's zoom. */
export function buildHeader(header: HTMLElement, session: EditorSession, close: () => void): { refresh(): void } {
  const insert = el('div', 'drawio-edit-insert');
  insert.title = '插入新形状 / 画连线 / 复制粘贴';
  insert.append(el('span', 'drawio-edit-label', '插入'));
  for (const shape of SHAPES) button(insert, shape.label, '插入' + shape.label, () => session.insertShape(shape.key));
  const connect = button(insert, '连线', '连线模式：开启后直接拖拽即可画线，再点一次退出', () => {
    connect.classList.toggle('active', session.toggleConnect());
  });
  const lineSelect = el('select', 'drawio-line-type');
  for (const t of LINE_TYPES) lineSelect.append(new Option(t.label, t.value));
  lineSelect.addEventListener('change', () => (session.lineType = lineSelect.value as LineType));
  insert.append(lineSelect);
  button(insert, '复制', '复制', () => session.lib && session.copy());
  button(insert, '粘贴', '粘贴', () => session.lib && session.paste());
  const right = el('div', 'drawio-edit-view');
  button(right, '−', '缩小', () => session.graph?.zoomOut());
  const zoomText = el('span', 'drawio-zoom', '100%');
  right.append(zoomText);
  button(right, '＋', '放大', () => session.graph?.zoomIn());
  button(right, '适应', '适应画布', () => session.graph && fitGraph(session.graph, true));
  button(right, '↶', '撤销', () => session.undo?.undo());
  button(right, '↷', '重做', () => session.undo?.redo());
  button(right, '✕ 完成', '完成', close, 'drawio-done');
  header.append(insert, el('div', 'drawio-edit-title', '编辑框图 · 改动自动写回'), right);
  return {
    refresh: () => {
      zoomText.textContent = `${Math.round(session.graph.getView().scale * 100)}%`;
    },
  };
}
