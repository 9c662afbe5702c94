// Records when the page overflows its window (a layout fault a person should never see), in
// the console and in a short list in local storage for diagnosis.

export const LAYOUT_DIAG_KEY = 'norva.layoutDiag';
const KEEP = 20;

export interface LayoutSample {
  iw: number;
  ih: number;
  sw: number;
  sh: number;
  dpr: number;
}

export interface TextStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** Returns the record written, or null when nothing overflows. */
export function checkLayout(sample: LayoutSample, storage: TextStore, now: number) {
  const ox = sample.sw > sample.iw;
  const oy = sample.sh > sample.ih;
  if (!ox && !oy) return null;
  const record = { t: now, ...sample, ox, oy };
  console.warn('[layout] overflow detected', record);
  try {
    let list: unknown[] = [];
    try {
      const stored = JSON.parse(storage.getItem(LAYOUT_DIAG_KEY) ?? '[]');
      if (Array.isArray(stored)) list = stored;
    } catch {
      // An unreadable list starts again.
    }
    storage.setItem(LAYOUT_DIAG_KEY, JSON.stringify([...list, record].slice(-KEEP)));
  } catch {
    // Diagnostics are best effort.
  }
  return record;
}
