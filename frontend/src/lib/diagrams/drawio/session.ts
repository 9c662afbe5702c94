// What an open diagram editor's parts share: the graph being edited, its library and undo
// history, the connect mode and the line type of new edges; and the edits the controls and keys
// make to the graph's selection, each in one model update followed by the controls' refresh.

/* eslint-disable @typescript-eslint/no-explicit-any */
import { parseStyle, type StyleObject } from './codec';
import { distribute, insertPosition, newShapeStyle, reshaped, SHAPES, type LineType, type ShapeKey } from './editing';
import type { MaxGraph } from './graph';

export class EditorSession {
  /** Set once the graph is built. */
  graph: any = null;
  /** Set while the graph is built, before its model is imported. */
  lib: MaxGraph | null = null;
  undo: any = null;
  connectMode = false;
  lineType: LineType = 'orthogonal';

  /** `refresh` brings the controls in line with the selection, the styles and the zoom. */
  constructor(
    readonly canvas: HTMLElement,
    readonly refresh: () => void,
  ) {}

  selected(): any[] {
    return this.graph ? (this.graph.getSelectionCells() as any[]) : [];
  }

  vertices(): any[] {
    return this.selected().filter((c) => c.isVertex());
  }

  edges(): any[] {
    return this.selected().filter((c) => c.isEdge());
  }

  styleOf(cell: any): StyleObject {
    return parseStyle(cell.getStyle?.() ?? cell.style ?? {});
  }

  /** Runs `fn` as one change of the model (one undo step), then refreshes the controls. */
  update(fn: () => void): void {
    const model = this.graph.getDataModel();
    model.beginUpdate();
    try {
      fn();
    } finally {
      model.endUpdate();
    }
    this.refresh();
  }

  restyle(cells: any[], change: (style: StyleObject) => StyleObject): void {
    this.update(() => {
      for (const cell of cells) this.graph.getDataModel().setStyle(cell, change(this.styleOf(cell)));
    });
  }

  /** Sets one style key of the cells; an empty value removes it. */
  setKey(cells: any[], key: string, value: unknown): void {
    this.restyle(cells, (s) => {
      const next = { ...s };
      if (value === null || value === undefined || value === '') delete next[key];
      else next[key] = value;
      return next;
    });
  }

  /** Turns the connect mode on or off: a drag on a shape then draws an edge. */
  toggleConnect(): boolean {
    this.connectMode = !this.connectMode;
    this.graph?.getPlugin('ConnectionHandler')?.setEnabled(this.connectMode);
    this.canvas.style.cursor = this.connectMode ? 'crosshair' : '';
    return this.connectMode;
  }

  copy(): void {
    this.lib!.Clipboard.copy(this.graph);
  }

  cut(): void {
    this.lib!.Clipboard.cut(this.graph);
  }

  paste(): void {
    if (!this.lib!.Clipboard.isEmpty()) this.lib!.Clipboard.paste(this.graph);
  }

  /** Moves the selection by `step` in the arrow key's direction. */
  nudge(key: string, step: number): void {
    const cells = this.graph.getSelectionCells();
    if (cells.length === 0) return;
    const dx = key === 'ArrowLeft' ? -step : key === 'ArrowRight' ? step : 0;
    const dy = key === 'ArrowUp' ? -step : key === 'ArrowDown' ? step : 0;
    this.graph.moveCells(cells, dx, dy);
  }

  /** Gives the chosen shapes the new shape, or inserts one where it overlaps nothing. */
  insertShape(key: ShapeKey): void {
    const graph = this.graph;
    if (!graph) return;
    const chosen = this.vertices();
    if (chosen.length > 0) return this.restyle(chosen, (s) => reshaped(s, key));
    const info = SHAPES.find((s) => s.key === key)!;
    const parent = graph.getDefaultParent();
    const boxes = parent
      .getChildVertices()
      .map((c: any) => c.getGeometry())
      .filter(Boolean);
    const at = insertPosition(boxes);
    let cell: any;
    this.update(() => {
      cell = graph.insertVertex({ parent, value: info.label, position: [at.x, at.y], size: [info.width, info.height], style: newShapeStyle(key) });
    });
    graph.setSelectionCell(cell);
    graph.scrollCellToVisible(cell);
    this.refresh();
  }

  /** Spreads the chosen shapes evenly along the axis. */
  spread(axis: 'x' | 'y'): void {
    const cells = this.vertices().filter((c) => c.getGeometry());
    const places = distribute(cells.map((c) => c.getGeometry()), axis);
    if (!places) return;
    this.update(() =>
      cells.forEach((c, i) => {
        const g = c.getGeometry().clone();
        g[axis] = places[i];
        this.graph.getDataModel().setGeometry(c, g);
      }),
    );
  }

  /** Gives the other chosen shapes the first one's width, height or both. */
  sameSize(w: boolean, h: boolean): void {
    const [first, ...rest] = this.vertices();
    const ref = first?.getGeometry();
    if (!ref || rest.length === 0) return;
    this.update(() =>
      rest.forEach((c) => {
        const g = c.getGeometry()?.clone();
        if (!g) return;
        if (w) g.width = ref.width;
        if (h) g.height = ref.height;
        this.graph.getDataModel().setGeometry(c, g);
      }),
    );
  }

  /** Swaps the texts of the two chosen shapes. */
  swapTexts(): void {
    const [a, b] = this.vertices();
    if (!a || !b) return;
    const va = a.getValue();
    const vb = b.getValue();
    this.update(() => {
      this.graph.getDataModel().setValue(a, vb);
      this.graph.getDataModel().setValue(b, va);
    });
  }
}
