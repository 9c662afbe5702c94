// The diagram editor panel: a modal overlay over the page with an editable graph of one block,
// its header and footer controls and its keys. It writes the serialised model back through
// `EditorWrites` and ends by a close (which writes first) or a discard.

/* eslint-disable @typescript-eslint/no-explicit-any */
import type { Palette } from '$lib/themes/palette';
import { overlays } from '$lib/notices/overlays';
import { serializeModel, wrapModel, type Wrapper } from './codec';
import { buildEditableGraph, followGraph } from './editableGraph';
import { el } from './elements';
import { buildFooter } from './footer';
import { buildHeader } from './header';
import { editorKeys } from './keys';
import { EditorSession } from './session';
import { EditorWrites } from './writes';

export interface EditorHooks {
  /** Writes the block's new text; false when it could not be written (the text is kept). */
  onWriteBack(text: string): boolean;
  onClosed(): void;
  palette(themeId: string): Palette;
}

export const HINT = '拖拽框选 · 空格+拖拽平移 · 连线模式拖拽画线 · 方向键微调 · Ctrl+C/V 复制粘贴 · Ctrl+滚轮缩放 · 双击改文字 · Ctrl+Z 撤销';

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

  const session = new EditorSession(canvas, () => {
    if (!session.graph) return;
    headerControls.refresh();
    footerControls.refresh();
  });
  const writes = new EditorWrites(
    () => serializeModel(session.graph.getDataModel().getRoot(), wrapper ? 2 : 0),
    (text) => {
      pre.dataset.drawioSrc = text;
      return hooks.onWriteBack(wrapModel(text, wrapper));
    },
    notice,
  );

  let closed = false;
  // The first close after a failed write keeps the panel open with its notice.
  let closeRefused = false;
  const close = () => {
    if (closed) return;
    if (session.graph && !writes.now() && !closeRefused) {
      closeRefused = true;
      return;
    }
    discard();
  };
  const discard = () => {
    if (closed) return;
    writes.cancel();
    teardown();
    hooks.onClosed();
  };
  const teardown = () => {
    closed = true;
    leaveStack();
    stopKeys();
    session.graph?.destroy?.();
    overlay.remove();
    pre.dataset.drawioEditing = '0';
  };

  const keys = editorKeys(session, close);
  // A modal surface of the page's stack: it owns the keys while nothing opens above it (a
  // question raised meanwhile takes them until it is answered).
  const leaveStack = overlays.open('diagramEditor', { element: overlay, onKey: keys.onKeyDown });
  const stopKeys = keys.listen();
  overlay.addEventListener('click', (e) => e.target === overlay && close());
  const headerControls = buildHeader(header, session, close);
  const footerControls = buildFooter(footer, session);

  try {
    await buildEditableGraph(session, xml, hooks.palette(theme));
  } catch (error) {
    teardown();
    throw error;
  }
  writes.start();
  followGraph(session, () => writes.schedule());
  session.refresh();
  const flush = () => {
    if (!closed && session.graph) writes.now();
  };
  return { close, discard, flush, graph: session.graph };
}
