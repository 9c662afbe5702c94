// The diagram library, loaded once per window into its own chunk and only for documents with
// diagram blocks, and the graphs built on it: read-only in the reading view and full screen,
// editable in the editor panel.

/* eslint-disable @typescript-eslint/no-explicit-any */
import type { Palette } from '$lib/themes/palette';
import { relativeLuminance } from '$lib/themes/color';
import { withUniqueIds } from './codec';
import { GRID } from './editing';
import { drawnLabel } from './labels';

export type MaxGraph = typeof import('@maxgraph/core');

let loading: Promise<MaxGraph> | null = null;

/** Whether this window has asked for the library. */
export function libraryRequested(): boolean {
  return loading !== null;
}

/** The library, imported on first use. A failed load is tried again next time. */
export function loadMaxGraph(): Promise<MaxGraph> {
  loading ??= import('@maxgraph/core').catch((error) => {
    loading = null;
    throw error;
  });
  return loading;
}

export interface GraphOptions {
  editable?: boolean;
  /** Default: editable. */
  panning?: boolean;
  palette: Palette;
  /** Called on the editable graph before the XML is imported (the editor's own handlers). */
  configure?(graph: any, lib: MaxGraph): void;
}

const NAMED_STYLES: Record<string, Record<string, unknown>> = {
  rounded: { rounded: 1 },
  ellipse: { shape: 'ellipse', perimeter: 'ellipsePerimeter' },
  rhombus: { shape: 'rhombus', perimeter: 'rhombusPerimeter' },
  triangle: { shape: 'triangle', perimeter: 'trianglePerimeter' },
  hexagon: { shape: 'hexagon', perimeter: 'hexagonPerimeter' },
  cylinder: { shape: 'cylinder' },
  cloud: { shape: 'cloud' },
  actor: { shape: 'actor' },
  text: { fillColor: 'none', strokeColor: 'none' },
};

export const isDarkPalette = (palette: Palette) => relativeLuminance(palette.bg) < 0.4;

/** Builds a graph in `container` from the model XML. */
export async function createGraph(container: HTMLElement, xml: string, options: GraphOptions): Promise<any> {
  const lib = await loadMaxGraph();
  const editable = !!options.editable;
  const plugins = lib
    .getDefaultPlugins()
    .filter((p: any) => p !== lib.PopupMenuHandler && p !== lib.TooltipHandler)
    .concat(editable ? [lib.RubberBandHandler] : []);
  const graph: any = new lib.Graph(container, undefined, plugins);
  const { palette } = options;
  const fontColor = isDarkPalette(palette) ? '#E6EDF3' : palette.text;
  const sheet = graph.getStylesheet();
  Object.assign(sheet.getDefaultVertexStyle(), { fillColor: palette.codeBg, strokeColor: palette.tableBorder, fontColor, fontSize: 14 });
  Object.assign(sheet.getDefaultEdgeStyle(), { strokeColor: palette.muted, fontColor, fontSize: 12 });
  for (const [name, style] of Object.entries(NAMED_STYLES)) sheet.putCellStyle(name, { ...style });
  container.style.background = palette.bg;

  // A label is drawn up to a bound; editing and saving still see the whole text.
  const fullLabel = graph.getLabel.bind(graph);
  graph.getLabel = (cell: any) => drawnLabel(fullLabel(cell));

  graph.setTooltips(false);
  graph.setCellsEditable(editable);
  graph.setCellsSelectable(editable);
  graph.setCellsMovable(editable);
  graph.setCellsResizable(editable);
  graph.setCellsDeletable(editable);
  graph.setCellsCloneable(editable);
  graph.setCellsBendable(editable);
  graph.setConnectable(editable);
  graph.setPanning(options.panning ?? editable);
  if (editable) options.configure?.(graph, lib);

  const model = graph.getDataModel();
  model.beginUpdate();
  try {
    new lib.ModelXmlSerializer(model).import(withUniqueIds(xml));
  } finally {
    model.endUpdate();
  }
  graph.refresh();
  if (editable) followGrid(graph, container, lib);
  return graph;
}

/** The editable canvas's grid background follows the view's scale and translation. */
function followGrid(graph: any, container: HTMLElement, lib: MaxGraph): void {
  container.classList.add('drawio-grid');
  const update = () => {
    const view = graph.getView();
    const size = Math.max(1, GRID * view.scale);
    container.style.backgroundSize = `${size}px ${size}px`;
    container.style.backgroundPosition = `${view.translate.x * view.scale}px ${view.translate.y * view.scale}px`;
  };
  const view = graph.getView();
  for (const event of [lib.InternalEvent.SCALE, lib.InternalEvent.TRANSLATE, lib.InternalEvent.SCALE_AND_TRANSLATE])
    view.addListener(event, update);
  graph.addListener(lib.InternalEvent.PAN, update);
  update();
}

/** Fits the diagram into its container; with `noEnlarge`, back to 100 % when that enlarged it. */
export function fitGraph(graph: any, noEnlarge = false): void {
  const fit = graph.getPlugin('fit');
  if (fit?.fit) fit.fit({ border: 10 });
  if (noEnlarge && graph.getView().scale > 1) graph.zoomActual();
}
