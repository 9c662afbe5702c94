// When the diagram editor writes its model back: 400 ms after the last change, and at once on a
// flush or a close. A text the page could not write stays the drawn result, shown by the panel's
// notice: every later change, flush and close tries again.

import { WRITE_BACK_MS } from './editing';
import { NOT_WRITTEN_TEXT } from './writeback';

export class EditorWrites {
  private lastWritten = '';
  private timer: ReturnType<typeof setTimeout> | null = null;
  private unwritten = false;
  private writing = false;

  /**
   * `serialize` gives the model's text (it may throw while the model is being torn down);
   * `deliver` hands a new text to the page, false when it could not be written.
   */
  constructor(
    private readonly serialize: () => string,
    private readonly deliver: (text: string) => boolean,
    private readonly notice: HTMLElement,
  ) {}

  /** Takes the model's present text as the one already written. */
  start(): void {
    this.lastWritten = this.serialize();
  }

  /** Writes after the delay, counted again from this change. */
  schedule(): void {
    this.cancel();
    this.timer = setTimeout(() => this.now(), WRITE_BACK_MS);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Writes a changed or still unwritten text now; false when it could not be written. */
  now(): boolean {
    // The page reads the tab's text while it writes, which asks this editor to flush again.
    if (this.writing) return true;
    this.cancel();
    let text: string;
    try {
      text = this.serialize();
    } catch {
      return true;
    }
    if (text === this.lastWritten && !this.unwritten) return true;
    this.writing = true;
    try {
      this.unwritten = !this.deliver(text);
    } finally {
      this.writing = false;
    }
    if (!this.unwritten) this.lastWritten = text;
    this.notice.textContent = this.unwritten ? NOT_WRITTEN_TEXT : '';
    this.notice.hidden = !this.unwritten;
    return !this.unwritten;
  }
}
