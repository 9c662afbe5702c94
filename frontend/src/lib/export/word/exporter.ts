// The Word export's entry: the save dialog first, then the docx library (its own chunk,
// fetched on the first Word export), the block walk over the live document, packing, and one
// write through `save_file_base64`, the only step that touches the target file.

import * as native from '$lib/native';
import { buildWordBlocks } from './blocks';
import { defaultImageDeps, rasterizeElement, resolveWordImage, type ImageDeps } from './images';
import type { Docx } from './omml';
import { packWordDocument } from './pack';

export interface WordExportRequest {
  /** The rendered document element. */
  container: Element;
  /** The file name the save dialog offers. */
  defaultName: string;
  /** The document's path (empty for a new tab); relative images are resolved against it. */
  mdPath: string;
}

/** What the export reaches outside the page; tests replace it. */
export interface WordExportDeps extends ImageDeps {
  saveDialog(options: native.SaveDialogOptions): Promise<string | null>;
  loadDocx(): Promise<Docx>;
}

let docxModule: Promise<Docx> | null = null;

/** The docx library, loaded once; a failed load is tried again by the next export. */
export function loadDocx(): Promise<Docx> {
  docxModule ??= import('docx').catch((error) => {
    docxModule = null;
    throw error;
  });
  return docxModule;
}

export const defaultWordExportDeps: WordExportDeps = {
  ...defaultImageDeps,
  saveDialog: (options) => native.saveDialog(options),
  loadDocx,
};

/** Writes the document as .docx; the written path, or null when the dialog was cancelled. */
export async function exportWordDocument(request: WordExportRequest, deps: WordExportDeps = defaultWordExportDeps): Promise<string | null> {
  const path = await deps.saveDialog({ defaultPath: request.defaultName, filters: [{ name: 'Word 文档', extensions: ['docx'] }] });
  if (!path) return null;
  await deps.invoke('check_save_target', { path });
  const docx = await deps.loadDocx();
  const blocks = buildWordBlocks(request.container);
  const dataBase64 = await packWordDocument(blocks, {
    docx,
    rasterize: (element, scale) => rasterizeElement(element, scale, deps),
    resolveImage: (img) => resolveWordImage(img, request.mdPath, deps),
  });
  await deps.invoke('save_file_base64', { path, dataBase64 });
  return path;
}
