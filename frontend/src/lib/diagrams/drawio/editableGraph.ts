// The diagram editor's graph: built with the library's handlers set for editing (rotation, a
// grid with guides, eight connection points on every shape, the connect mode off, panning only
// while Space is held, new edges in the chosen line type, text edited without resizing the
// shape), then given its undo history and the listeners that report changes, the selection and
// the zoom; Ctrl with the wheel zooms.

/* eslint-disable @typescript-eslint/no-explicit-any */
import type { Palette } from '$lib/themes/palette';
import { parseStyle } from './codec';
import { edgeStyleFor, GRID, ZOOM_STEP } from './editing';
import { createGraph } from './graph';
import type { EditorSession } from './session';

const POINTS: [number, number][] = [[0, 0], [0.5, 0], [1, 0], [1, 0.5], [1, 1], [0.5, 1], [0, 1], [0, 0.5]];
const DOT =
  'data:image/svg+xml,' +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"><circle cx="4.5" cy="4.5" r="4" fill="#1a73e8" stroke="#fff" stroke-width="1"/></svg>');

/** Builds the graph of `xml` in the session's canvas and sets the session's graph and library. */
export async function buildEditableGraph(session: EditorSession, xml: string, palette: Palette): Promise<void> {
  session.graph = await createGraph(session.canvas, xml, {
    editable: true,
    palette,
    configure: (g, l) => {
      session.lib = l;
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
        g.getDataModel().setStyle(edge, edgeStyleFor(parseStyle(edge.getStyle?.() ?? {}), session.lineType));
        return edge;
      };
      const cellEditor = g.getPlugin('CellEditorHandler');
      if (cellEditor) cellEditor.autoSize = false;
    },
  });
}

/** Gives the built graph its undo history and listeners; `changed` hears every model change. */
export function followGraph(session: EditorSession, changed: () => void): void {
  const { graph } = session;
  const lib = session.lib!;
  const model = graph.getDataModel();
  session.undo = new lib.UndoManager();
  const remember = (_sender: unknown, event: any) => session.undo.undoableEditHappened(event.getProperty('edit'));
  model.addListener(lib.InternalEvent.UNDO, remember);
  graph.getView().addListener(lib.InternalEvent.UNDO, remember);
  model.addListener(lib.InternalEvent.CHANGE, () => {
    changed();
    session.refresh();
  });
  graph.getSelectionModel().addListener(lib.InternalEvent.CHANGE, session.refresh);
  // The zoom text follows every change of scale: the buttons and the wheel zoom around the
  // centre, which scales and translates in one step.
  for (const event of [lib.InternalEvent.SCALE, lib.InternalEvent.SCALE_AND_TRANSLATE]) graph.getView().addListener(event, session.refresh);
  session.canvas.addEventListener(
    'wheel',
    (e) => {
      if (!e.ctrlKey && !e.metaKey) return;
      e.preventDefault();
      graph.zoomTo(graph.getView().scale * (e.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP), true);
    },
    { passive: false },
  );
}
