// Memory the page let go of goes back to the system. Closing tabs and emptying large articles
// leaves their objects as garbage, and the engine collects it only as the page allocates again:
// a reader who closed thirty tabs and then reads on in one keeps what those tabs held. So each
// such release asks the native half to have the engine collect it. The collection holds the
// page for a moment, so it is asked for only once the page has been quiet for a while: no
// further release (closing many tabs asks once) and no key, click, wheel, scroll or drag
// meanwhile.

/** How long the page stays without a release or input before the collection is asked for. */
export const QUIET_MS = 1500;

/** The window events that tell the reader is acting (scrolling does not bubble: listen in the capture phase). */
export const INPUT_EVENTS = ['keydown', 'pointerdown', 'pointermove', 'wheel', 'scroll'] as const;

/**
 * Whether an input event is the reader acting. A pointer moved with a button held is a drag
 * (a stroke of ink, a selection, a diagram's shape) that a collection would freeze halfway; a
 * pointer only passing over the page is not.
 */
export function isReaderInput(event: { type: string; buttons?: number }): boolean {
  return event.type !== 'pointermove' || (event.buttons ?? 0) !== 0;
}

export interface GiveBackDeps {
  /** Asks the native half for the collection. */
  collect(): Promise<unknown>;
  /** Schedules a check and returns what cancels it; a timer by default. */
  later?(callback: () => void, ms: number): () => void;
  now?(): number;
}

const timer = (callback: () => void, ms: number) => {
  const id = setTimeout(callback, ms);
  return () => clearTimeout(id);
};

export class GiveBack {
  private cancel: (() => void) | null = null;
  /** When the page last released something or saw input. */
  private lastActivity = 0;
  /** How many collections were asked for, and how many of those the native half took. */
  asked = 0;
  taken = 0;
  /** When the last collection was asked for (0 before the first). */
  askedAt = 0;
  /** How many times a due collection found the page busy and waited longer. */
  putOff = 0;

  constructor(private readonly deps: GiveBackDeps) {}

  /** Something large was let go of: a collection is asked for once the page is quiet. */
  request(): void {
    this.lastActivity = this.now();
    this.cancel ??= this.later(QUIET_MS);
  }

  /** Whether a collection is asked for and waits for the page to be quiet. */
  get waiting(): boolean {
    return this.cancel !== null;
  }

  /** The reader acted (key, click, wheel, scroll, drag): a waiting collection waits longer. */
  input(): void {
    if (this.cancel) this.lastActivity = this.now();
  }

  /** Drops a request still waiting (the window's page goes). */
  dispose(): void {
    this.cancel?.();
    this.cancel = null;
  }

  private now(): number {
    return this.deps.now?.() ?? Date.now();
  }

  private later(ms: number): () => void {
    return (this.deps.later ?? timer)(() => this.check(), ms);
  }

  private check(): void {
    const quietFor = this.now() - this.lastActivity;
    if (quietFor < QUIET_MS) {
      this.putOff++;
      this.cancel = this.later(QUIET_MS - quietFor);
      return;
    }
    this.cancel = null;
    this.asked++;
    this.askedAt = this.now();
    // When it cannot be given (no extension in the web process), memory comes back as the
    // engine's own collections find it.
    this.deps.collect().then(
      () => void this.taken++,
      () => {},
    );
  }
}
