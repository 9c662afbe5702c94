// Memory the page let go of goes back to the system. Closing tabs and emptying large articles
// leaves their objects as garbage, and the engine collects it only as the page allocates again:
// a reader who closed thirty tabs and then reads on in one keeps what those tabs held. So each
// such release asks the native half to have the engine collect soon. Requests are gathered
// until the page has been quiet for a while (closing many tabs asks once, and typing never
// asks), and the web process acts only once it is idle, so typing and scrolling are not stalled.

/** How long the page stays without a new release before the collection is asked for. */
export const QUIET_MS = 1500;
/** The longest a release waits while others keep coming (tabs closed one after another). */
export const MAX_WAIT_MS = 10_000;

export interface GiveBackDeps {
  /** Asks the native half for the collection. */
  collect(): Promise<unknown>;
  /** Schedules the request and returns what cancels it; a timer by default. */
  later?(callback: () => void, ms: number): () => void;
  now?(): number;
}

const timer = (callback: () => void, ms: number) => {
  const id = setTimeout(callback, ms);
  return () => clearTimeout(id);
};

export class GiveBack {
  private cancel: (() => void) | null = null;
  /** When the first release not yet followed by a collection came. */
  private firstAt: number | null = null;
  /** How many collections were asked for, and how many of those the native half took. */
  asked = 0;
  taken = 0;

  constructor(private readonly deps: GiveBackDeps) {}

  /** Something large was let go of: a collection is asked for once releases pause. */
  request(): void {
    const now = this.deps.now?.() ?? Date.now();
    this.firstAt ??= now;
    this.cancel?.();
    const wait = Math.max(0, Math.min(QUIET_MS, this.firstAt + MAX_WAIT_MS - now));
    this.cancel = (this.deps.later ?? timer)(() => this.ask(), wait);
  }

  /** Drops a request still waiting (the window's page goes). */
  dispose(): void {
    this.cancel?.();
    this.cancel = null;
    this.firstAt = null;
  }

  private ask(): void {
    this.cancel = null;
    this.firstAt = null;
    // Only a hint to the engine: when it cannot be given, memory comes back as it did before.
    this.asked++;
    this.deps.collect().then(
      () => void this.taken++,
      () => {},
    );
  }
}
