// The diagram editor's keys while it is the top surface of the page: Escape closes it, a held
// Space pans the canvas by dragging, Ctrl+C/X/V/A copy, cut, paste and select all, Ctrl+Z and
// Ctrl+Shift+Z or Ctrl+Y undo and redo, the arrows nudge the selection (by the grid with
// Shift) and Delete or Backspace remove it. The graph's own text editing keeps its keys.

import { GRID } from './editing';
import type { EditorSession } from './session';

export interface EditorKeys {
  onKeyDown(e: KeyboardEvent): void;
  /** Listens for Space's release on the document; the answer stops listening. */
  listen(): () => void;
}

export function editorKeys(session: EditorSession, close: () => void): EditorKeys {
  const s = session;
  let spaceHeld = false;
  const setSpacePan = (on: boolean) => {
    spaceHeld = on;
    const panning = s.graph?.getPlugin('PanningHandler');
    if (panning) {
      panning.useLeftButtonForPanning = on;
      panning.ignoreCell = on;
    }
    s.canvas.style.cursor = on ? 'grab' : s.connectMode ? 'crosshair' : '';
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const graph = s.graph;
    if (!graph || graph.isEditing()) return;
    const mod = (e.ctrlKey || e.metaKey) && !e.altKey;
    const key = e.key.toLowerCase();
    let used = true;
    if (e.key === 'Escape') close();
    else if (e.key === ' ' && !e.repeat) {
      setSpacePan(true);
      e.preventDefault();
      return; // Space goes on to the page
    } else if (mod && !e.shiftKey && key === 'c') s.copy();
    else if (mod && !e.shiftKey && key === 'x') s.cut();
    else if (mod && !e.shiftKey && key === 'v') s.paste();
    else if (mod && !e.shiftKey && key === 'a') graph.selectAll();
    else if (mod && !e.shiftKey && key === 'z') s.undo.undo();
    else if ((mod && e.shiftKey && key === 'z') || (mod && !e.shiftKey && key === 'y')) s.undo.redo();
    else if (e.key.startsWith('Arrow') && !mod) s.nudge(e.key, e.shiftKey ? GRID : 1);
    else if (e.key === 'Delete' || e.key === 'Backspace') {
      if (!graph.isSelectionEmpty()) graph.removeCells(graph.getSelectionCells());
    } else used = false;
    if (used) {
      e.preventDefault();
      e.stopPropagation();
      s.refresh();
    }
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (e.key === ' ' && spaceHeld) setSpacePan(false);
  };
  return {
    onKeyDown,
    listen: () => {
      document.addEventListener('keyup', onKeyUp, true);
      return () => document.removeEventListener('keyup', onKeyUp, true);
    },
  };
}
