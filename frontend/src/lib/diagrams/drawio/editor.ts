// The diagram editor panel: a modal overlay with an editable graph of one block, its insert
// and style controls, its keys, and the write-back of the serialised model 400 ms after the
// last change (and at once when the panel closes).

/* eslint-disable @typescript-eslint/no-explicit-any */
import type { Palette } from '$lib/themes/palette';
import { parseStyle, serializeModel, wrapModel, type StyleObject, type Wrapper } from './codec';
import {
  ARROWS,
  distribute,
  edgeStyleFor,
  enabledGroups,
  FILL_SWATCHES,
  fontSizeOf,
  GRID,
  insertPosition,
  LINE_TYPES,
  newShapeStyle,
  reshaped,
  rotated,
  sameColor,
  SHAPES,
  steppedFontSize,
  STROKE_SWATCHES,
  toggledFontStyle,
  WRITE_BACK_MS,
  ZOOM_STEP,
  type GroupId,
  type LineType,
  type ShapeKey,
} from './editing';
import { createGraph, fitGraph, type MaxGraph } from './graph';
import { overlays } from '$lib/notices/overlays';
import { NOT_WRITTEN_TEXT } from './writeback';

export interface EditorHooks {
  /** Writes the block's new text; false when it could not be written (the text is kept). */
  onWriteBack(text: string): boolean;
  onClosed(): void;
  palette(themeId: string): Palette;
}

export const HINT = '拖拽框选 · 空格+拖拽平移 · 连线模式拖拽画线 · 方向键微调 · Ctrl+C/V 复制粘贴 · Ctrl+滚轮缩放 · 双击改文字 · Ctrl+Z 撤销';
const POINTS: [number, number][] = [[0, 0], [0.5, 0], [1, 0], [1, 0.5], [1, 1], [0.5, 1], [0, 1], [0, 0.5]];
const DOT =
  'data:image/svg+xml,' +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"><circle cx="4.5" cy="4.5" r="4" fill="#1a73e8" stroke="#fff" stroke-width="1"/></svg>');

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls = '', text = '', title = ''): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text) e.textContent = text;
  if (title) e.title = title;
  return e;
}

/** The open panel's handle (tests and the page close it through here). */
export interface OpenEditor {
  close(): void;
  /** Closes the panel without writing (its tab is gone; a waiting change was read or refused). */
  discard(): void;
  /** Writes a change still waiting for its write-back delay now (the tab's text owner reads). */
  flush(): void;
  graph: any;
}

/**
 * Opens the panel for a drawn block. Answers null when the block is already being edited or
 * has no model; a failure while building rejects (the page shows it in the error box).
 */
export async function openDiagramEditor(pre: HTMLElement, hooks: EditorHooks): Promise<OpenEditor | null> {
  const xml = pre.dataset.drawioSrc;
  if (pre.dataset.drawioEditing === '1' || !xml) return null;
  pre.dataset.drawioEditing = '1';
  const wrapper: Wrapper | null = pre.dataset.drawioWrapper ? JSON.parse(pre.dataset.drawioWrapper) : null;
  const theme = document.body.getAttribute('data-theme') ?? 'default';

  const overlay = el('div', 'drawio-edit-overlay');
  // A modal dialog: the page's keys stay with it while it is open.
  overlay.setAttribute('role', 'dialog');
  overlay.setAttribute('aria-modal', 'true');
  const panel = el('div', 'drawio-edit-panel');
  panel.style.width = 'min(1120px, 95vw)';
  panel.style.height = 'min(720px, 90vh)';
  const header = el('div', 'drawio-edit-header');
  const canvas = el('div', 'drawio-edit-canvas');
  const footer = el('div', 'drawio-edit-footer');
  const notice = el('div', 'drawio-edit-notice');
  notice.hidden = true;
  panel.append(header, notice, canvas, footer, el('div', 'drawio-edit-hint', HINT));
  overlay.append(panel);
  document.body.append(overlay);

  let connectMode = false;
  let lineType: LineType = 'orthogonal';
  let lastWritten = '';
  let timer: ReturnType<typeof setTimeout> | null = null;
  let graph: any = null;
  let lib: MaxGraph | null = null;
  let undo: any = null;
  let closed = false;

  const serialize = () => serializeModel(graph.getDataModel().getRoot(), wrapper ? 2 : 0);
  // A text the page could not write stays the drawn result: every later change, and closing,
  // tries again. The first close after a failed write keeps the panel open with its notice.
  let unwritten = false;
  let closeRefused = false;
  let writing = false;
  /** False when a new text could not be written. */
  const writeBack = (): boolean => {
    // The page reads the tab's text while it writes, which asks this editor to flush again.
    if (writing) return true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    let text: string;
    try {
      text = serialize();
    } catch {
      return true;
    }
    if (text === lastWritten && !unwritten) return true;
    pre.dataset.drawioSrc = text;
    writing = true;
    try {
      unwritten = !hooks.onWriteBack(wrapModel(text, wrapper));
    } finally {
      writing = false;
    }
    if (!unwritten) lastWritten = text;
    notice.textContent = unwritten ? NOT_WRITTEN_TEXT : '';
    notice.hidden = !unwritten;
    return !unwritten;
  };

  const close = () => {
    if (closed) return;
    if (graph && !writeBack() && !closeRefused) {
      closeRefused = true;
      return;
    }
    discard();
  };
  const discard = () => {
    if (closed) return;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    closed = true;
    leaveStack();
    document.removeEventListener('keyup', onKeyUp, true);
    graph?.destroy?.();
    overlay.remove();
    pre.dataset.drawioEditing = '0';
    hooks.onClosed();
  };

  // ---- keys ----
  let spaceHeld = false;
  const setSpacePan = (on: boolean) => {
    spaceHeld = on;
    const panning = graph?.getPlugin('PanningHandler');
    if (panning) {
      panning.useLeftButtonForPanning = on;
      panning.ignoreCell = on;
    }
    canvas.style.cursor = on ? 'grab' : connectMode ? 'crosshair' : '';
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (!graph || graph.isEditing()) return;
    const mod = (e.ctrlKey || e.metaKey) && !e.altKey;
    const key = e.key.toLowerCase();
    let used = true;
    if (e.key === 'Escape') close();
    else if (e.key === ' ' && !e.repeat) {
      setSpacePan(true);
      e.preventDefault();
      return; // Space goes on to the page
    } else if (mod && !e.shiftKey && key === 'c') lib!.Clipboard.copy(graph);
    else if (mod && !e.shiftKey && key === 'x') lib!.Clipboard.cut(graph);
    else if (mod && !e.shiftKey && key === 'v') paste();
    else if (mod && !e.shiftKey && key === 'a') graph.selectAll();
    else if (mod && !e.shiftKey && key === 'z') undo.undo();
    else if ((mod && e.shiftKey && key === 'z') || (mod && !e.shiftKey && key === 'y')) undo.redo();
    else if (e.key.startsWith('Arrow') && !mod) nudge(e.key, e.shiftKey ? GRID : 1);
    else if (e.key === 'Delete' || e.key === 'Backspace') {
      if (!graph.isSelectionEmpty()) graph.removeCells(graph.getSelectionCells());
    } else used = false;
    if (used) {
      e.preventDefault();
      e.stopPropagation();
      refresh();
    }
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (e.key === ' ' && spaceHeld) setSpacePan(false);
  };
  // A modal surface of the page's stack: it owns the keys while nothing opens above it (a
  // question raised meanwhile takes them until it is answered).
  const leaveStack = overlays.open('diagramEditor', { element: overlay, onKey: onKeyDown });
  document.addEventListener('keyup', onKeyUp, true);
  overlay.addEventListener('click', (e) => e.target === overlay && close());

  const paste = () => {
    if (!lib!.Clipboard.isEmpty()) lib!.Clipboard.paste(graph);
  };
  const nudge = (key: string, step: number) => {
    const cells = graph.getSelectionCells();
    if (cells.length === 0) return;
    const dx = key === 'ArrowLeft' ? -step : key === 'ArrowRight' ? step : 0;
    const dy = key === 'ArrowUp' ? -step : key === 'ArrowDown' ? step : 0;
    graph.moveCells(cells, dx, dy);
  };

  // ---- selection helpers and style edits ----
  const selected = () => (graph ? (graph.getSelectionCells() as any[]) : []);
  const vertices = () => selected().filter((c) => c.isVertex());
  const edges = () => selected().filter((c) => c.isEdge());
  const styleOf = (cell: any): StyleObject => parseStyle(cell.getStyle?.() ?? cell.style ?? {});
  const update = (fn: () => void) => {
    const model = graph.getDataModel();
    model.beginUpdate();
    try {
      fn();
    } finally {
      model.endUpdate();
    }
    refresh();
  };
  const restyle = (cells: any[], change: (style: StyleObject) => StyleObject) =>
    update(() => {
      for (const cell of cells) graph.getDataModel().setStyle(cell, change(styleOf(cell)));
    });
  const setKey = (cells: any[], key: string, value: unknown) =>
    restyle(cells, (s) => {
      const next = { ...s };
      if (value === null || value === undefined || value === '') delete next[key];
      else next[key] = value;
      return next;
    });

  // ---- header ----
  const button = (parent: HTMLElement, text: string, title: string, run: () => void, cls = '') => {
    const b = el('button', cls, text, title);
    b.type = 'button';
    b.addEventListener('click', () => {
      if (!b.closest('.drawio-group.disabled')) run();
    });
    parent.append(b);
    return b;
  };
  const insert = el('div', 'drawio-edit-insert');
  insert.title = '插入新形状 / 画连线 / 复制粘贴';
  insert.append(el('span', 'drawio-edit-label', '插入'));
  for (const shape of SHAPES) button(insert, shape.label, '插入' + shape.label, () => insertShape(shape.key));
  const connect = button(insert, '连线', '连线模式：开启后直接拖拽即可画线，再点一次退出', () => {
    connectMode = !connectMode;
    connect.classList.toggle('active', connectMode);
    graph?.getPlugin('ConnectionHandler')?.setEnabled(connectMode);
    canvas.style.cursor = connectMode ? 'crosshair' : '';
  });
  const lineSelect = el('select', 'drawio-line-type');
  for (const t of LINE_TYPES) lineSelect.append(new Option(t.label, t.value));
  lineSelect.addEventListener('change', () => (lineType = lineSelect.value as LineType));
  insert.append(lineSelect);
  button(insert, '复制', '复制', () => lib && lib.Clipboard.copy(graph));
  button(insert, '粘贴', '粘贴', () => lib && paste());
  const right = el('div', 'drawio-edit-view');
  button(right, '−', '缩小', () => graph?.zoomOut());
  const zoomText = el('span', 'drawio-zoom', '100%');
  right.append(zoomText);
  button(right, '＋', '放大', () => graph?.zoomIn());
  button(right, '适应', '适应画布', () => graph && fitGraph(graph, true));
  button(right, '↶', '撤销', () => undo?.undo());
  button(right, '↷', '重做', () => undo?.redo());
  button(right, '✕ 完成', '完成', close, 'drawio-done');
  header.append(insert, el('div', 'drawio-edit-title', '编辑框图 · 改动自动写回'), right);

  function insertShape(key: ShapeKey) {
    if (!graph) return;
    const chosen = vertices();
    if (chosen.length > 0) return restyle(chosen, (s) => reshaped(s, key));
    const info = SHAPES.find((s) => s.key === key)!;
    const parent = graph.getDefaultParent();
    const boxes = parent
      .getChildVertices()
      .map((c: any) => c.getGeometry())
      .filter(Boolean);
    const at = insertPosition(boxes);
    let cell: any;
    update(() => {
      cell = graph.insertVertex({ parent, value: info.label, position: [at.x, at.y], size: [info.width, info.height], style: newShapeStyle(key) });
    });
    graph.setSelectionCell(cell);
    graph.scrollCellToVisible(cell);
    refresh();
  }

  // ---- footer ----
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
      const b = button(g, '', color, () => setKey(vertices(), key, color), 'drawio-swatch');
      b.style.background = color;
      b.dataset.color = color;
    }
    button(g, '↺', resetTitle, () => setKey(vertices(), key, null));
  };
  swatches(group('fill', '填充'), FILL_SWATCHES, 'fillColor', '恢复默认填充');
  swatches(group('stroke', '描边'), STROKE_SWATCHES, 'strokeColor', '恢复默认描边');
  const font = group('font', '字号');
  button(font, 'A-', '减小字号', () => restyle(vertices(), (s) => ({ ...s, fontSize: steppedFontSize(s, -1) })));
  const sizeText = el('span', 'drawio-font-size', '14');
  font.append(sizeText);
  button(font, 'A+', '增大字号', () => restyle(vertices(), (s) => ({ ...s, fontSize: steppedFontSize(s, 1) })));
  const bold = button(font, 'B', '粗体', () => setKey(vertices(), 'fontStyle', toggledFontStyle(styleOf(vertices()[0]), 1)));
  const italic = button(font, 'I', '斜体', () => setKey(vertices(), 'fontStyle', toggledFontStyle(styleOf(vertices()[0]), 2)));
  const line = group('line', '线型');
  const solid = button(line, '实线', '实线', () =>
    restyle(edges(), (s) => {
      const next = { ...s };
      delete next.dashed;
      delete next.dashPattern;
      return next;
    }),
  );
  const dashed = button(line, '虚线', '虚线', () => setKey(edges(), 'dashed', 1));
  line.append(el('span', 'drawio-group-label', '粗细'));
  const widths = [1, 2, 3].map((w) => button(line, String(w), `粗细 ${w}`, () => setKey(edges(), 'strokeWidth', w)));
  line.append(el('span', 'drawio-group-label', '箭头'));
  const arrowSelect = (key: 'startArrow' | 'endArrow') => {
    const s = el('select', `drawio-${key}`);
    for (const a of ARROWS) s.append(new Option(a.label, a.value));
    s.addEventListener('change', () => setKey(edges(), key, s.value || null));
    line.append(s);
    return s;
  };
  const startArrow = arrowSelect('startArrow');
  const endArrow = arrowSelect('endArrow');
  const align = group('align', '对齐');
  for (const [label, value] of [['左', 'left'], ['居中', 'center'], ['右', 'right'], ['上', 'top'], ['中', 'middle'], ['下', 'bottom']])
    button(align, label, label, () => update(() => graph.alignCells(value, vertices())));
  const dist = group('distribute', '分布');
  const spread = (axis: 'x' | 'y') => {
    const cells = vertices().filter((c) => c.getGeometry());
    const places = distribute(cells.map((c) => c.getGeometry()), axis);
    if (!places) return;
    update(() =>
      cells.forEach((c, i) => {
        const g = c.getGeometry().clone();
        g[axis] = places[i];
        graph.getDataModel().setGeometry(c, g);
      }),
    );
  };
  button(dist, '横向', '横向分布', () => spread('x'));
  button(dist, '纵向', '纵向分布', () => spread('y'));
  const layer = group('layer', '图层');
  button(layer, '顶层', '移到顶层', () => update(() => graph.orderCells(false, selected())));
  button(layer, '底层', '移到底层', () => update(() => graph.orderCells(true, selected())));
  const size = group('size', '尺寸');
  const sameSize = (w: boolean, h: boolean) => {
    const [first, ...rest] = vertices();
    const ref = first?.getGeometry();
    if (!ref || rest.length === 0) return;
    update(() =>
      rest.forEach((c) => {
        const g = c.getGeometry()?.clone();
        if (!g) return;
        if (w) g.width = ref.width;
        if (h) g.height = ref.height;
        graph.getDataModel().setGeometry(c, g);
      }),
    );
  };
  button(size, '等宽', '等宽', () => sameSize(true, false));
  button(size, '等高', '等高', () => sameSize(false, true));
  button(size, '等大', '等大', () => sameSize(true, true));
  const textGroup = group('text', '文字');
  button(textGroup, '交换文字', '交换文字', () => {
    const [a, b] = vertices();
    if (!a || !b) return;
    const va = a.getValue();
    const vb = b.getValue();
    update(() => {
      graph.getDataModel().setValue(a, vb);
      graph.getDataModel().setValue(b, va);
    });
  });
  const rotate = group('rotate', '旋转');
  button(rotate, '↺ 90°', '逆时针旋转 90°', () => setKey(vertices(), 'rotation', rotated(styleOf(vertices()[0]), -90)));
  button(rotate, '↻ 90°', '顺时针旋转 90°', () => setKey(vertices(), 'rotation', rotated(styleOf(vertices()[0]), 90)));

  function refresh() {
    if (!graph) return;
    zoomText.textContent = `${Math.round(graph.getView().scale * 100)}%`;
    const on = enabledGroups(vertices().length, edges().length);
    for (const [id, g] of groups) g.classList.toggle('disabled', !on[id]);
    const single = selected().length === 1 ? styleOf(selected()[0]) : {};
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
    const arrow = (v: unknown) => (ARROWS.some((a) => a.value === v) ? String(v) : '');
    startArrow.value = arrow(single.startArrow);
    endArrow.value = arrow(single.endArrow);
  }

  // ---- the graph ----
  try {
    graph = await createGraph(canvas, xml, {
      editable: true,
      palette: hooks.palette(theme),
      configure: (g, l) => {
        lib = l;
        l.VertexHandlerConfig.rotationEnabled = true;
        g.setGridEnabled(true);
        g.setGridSize(GRID);
        g.setPanning(true);
        g.setUseScrollbarsForPanning?.(false);
        const selection = g.getPlugin('SelectionHandler');
        if (selection) selection.guidesEnabled = true;
        const connection = g.getPlugin('ConnectionHandler');
        connection?.setEnabled(false);
        if (connection?.constraintHandler) connection.constraintHandler.pointImage = new l.ImageBox(DOT, 9, 9);
        g.getAllConnectionConstraints = (terminal: any) =>
          terminal?.cell?.isVertex() ? POINTS.map(([x, y]) => new l.ConnectionConstraint(new l.Point(x, y), true)) : null;
        const panning = g.getPlugin('PanningHandler');
        if (panning) panning.useLeftButtonForPanning = false;
        // New edges take the chosen line type.
        const insertEdge = g.insertEdge.bind(g);
        g.insertEdge = (...args: any[]) => {
          const edge = insertEdge(...args);
          g.getDataModel().setStyle(edge, edgeStyleFor(parseStyle(edge.getStyle?.() ?? {}), lineType));
          return edge;
        };
        const cellEditor = g.getPlugin('CellEditorHandler');
        if (cellEditor) cellEditor.autoSize = false;
      },
    });
  } catch (error) {
    closed = true;
    leaveStack();
    document.removeEventListener('keyup', onKeyUp, true);
    overlay.remove();
    pre.dataset.drawioEditing = '0';
    throw error;
  }
  lastWritten = serialize();
  const model = graph.getDataModel();
  undo = new lib!.UndoManager();
  const remember = (_sender: unknown, event: any) => undo.undoableEditHappened(event.getProperty('edit'));
  model.addListener(lib!.InternalEvent.UNDO, remember);
  graph.getView().addListener(lib!.InternalEvent.UNDO, remember);
  model.addListener(lib!.InternalEvent.CHANGE, () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(writeBack, WRITE_BACK_MS);
    refresh();
  });
  graph.getSelectionModel().addListener(lib!.InternalEvent.CHANGE, refresh);
  // The zoom text follows every change of scale: the buttons and the wheel zoom around the
  // centre, which scales and translates in one step.
  for (const event of [lib!.InternalEvent.SCALE, lib!.InternalEvent.SCALE_AND_TRANSLATE]) graph.getView().addListener(event, refresh);
  canvas.addEventListener(
    'wheel',
    (e) => {
      if (!e.ctrlKey && !e.metaKey) return;
      e.preventDefault();
      graph.zoomTo(graph.getView().scale * (e.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP), true);
    },
    { passive: false },
  );
  refresh();
  const flush = () => {
    if (!closed && graph) writeBack();
  };
  return { close, discard, flush, graph };
}
