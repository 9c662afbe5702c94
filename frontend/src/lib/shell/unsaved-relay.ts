// A window asks the other windows about their unsaved tabs before the application ends (window
// "main" quitting, or any window installing an update): how many there are, for the question,
// and to keep them as drafts that the next start applies again. Windows talk through events:
// the asking window sends to every window, each other window answers to the asker alone.
import type { OtherWindows, SaveFailure } from './closing.svelte';
import { errorText } from '$lib/common/errors';

export const UNSAVED_QUERY = 'unsaved-tabs-query';
export const UNSAVED_REPORT = 'unsaved-tabs-report';
export const KEEP_DRAFTS = 'keep-unsaved-drafts';
export const DRAFTS_KEPT = 'unsaved-drafts-kept';
/** "保存并退出": the asker asks the other windows to save their unsaved tabs; each reports its failures. */
export const SAVE_UNSAVED = 'unsaved-tabs-save';
export const UNSAVED_SAVED = 'unsaved-tabs-saved';
/** The failure of a window that never reported on its saves. */
export const NO_ANSWER_TEXT = '未响应，其中的修改未保存';
/** An asker asks which other windows are there; each answers with a hello. */
export const RELAY_ROLL_CALL = 'unsaved-relay-roll-call';
export const RELAY_HELLO = 'unsaved-relay-hello';
export const RELAY_BYE = 'unsaved-relay-bye';

export interface EventBus {
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
  listen<T>(event: string, handler: (e: { payload: T }) => void): Promise<() => void>;
}

interface Report {
  id: string;
  label: string;
  count: number;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Waits until `done()` holds or `limit` ms passed. */
async function until(done: () => boolean, limit: number): Promise<void> {
  const end = Date.now() + limit;
  while (!done() && Date.now() < end) await sleep(10);
}

/**
 * The asking side (window "main" unless `label` says otherwise). It knows the other windows
 * (each says hello when it starts and when the asker calls the roll) and waits for every one
 * of them to answer, up to `replyWindow` ms for a window that does not answer at all. An
 * answer that comes later still counts for the drafts.
 */
export async function mainWindowRelay(
  bus: EventBus,
  options: { replyWindow?: number; draftTimeout?: number; saveTimeout?: number; label?: string } = {},
): Promise<OtherWindows & { stop(): void }> {
  const from = options.label ?? 'main';
  const replyWindow = options.replyWindow ?? 2000;
  const draftTimeout = options.draftTimeout ?? 2000;
  const saveTimeout = options.saveTimeout ?? 15000;
  const windows = new Set<string>();
  const reports = new Map<string, Report[]>();
  const acks = new Map<string, Set<string>>();
  const saves = new Map<string, Map<string, SaveFailure[]>>();
  let lastQuery = '';
  let sequence = 0;
  const nextId = () => `${Date.now().toString(36)}-${++sequence}`;
  const labelOf = (payload: unknown) => {
    const label = (payload as { label?: unknown } | undefined)?.label;
    return typeof label === 'string' && label !== from ? label : null;
  };

  const stops = [
    await bus.listen<{ label: string }>(RELAY_HELLO, ({ payload }) => {
      const label = labelOf(payload);
      if (label) windows.add(label);
    }),
    await bus.listen<{ label: string }>(RELAY_BYE, ({ payload }) => {
      const label = labelOf(payload);
      if (label) windows.delete(label);
    }),
    await bus.listen<Report>(UNSAVED_REPORT, ({ payload }) => {
      const label = labelOf(payload);
      const list = reports.get(payload?.id);
      if (!label || !list) return;
      windows.add(label);
      list.push(payload);
    }),
    await bus.listen<{ id: string; label: string }>(DRAFTS_KEPT, ({ payload }) => {
      acks.get(payload?.id)?.add(payload.label);
    }),
    await bus.listen<{ id: string; label: string; failures?: SaveFailure[] }>(UNSAVED_SAVED, ({ payload }) => {
      const label = labelOf(payload);
      if (label) saves.get(payload?.id)?.set(label, Array.isArray(payload.failures) ? payload.failures : []);
    }),
  ];
  await bus.emit(RELAY_ROLL_CALL, { from });

  const reported = (id: string) => new Set((reports.get(id) ?? []).map((r) => r.label));
  const unsavedCount = (r: Report) => (Number.isInteger(r.count) && r.count > 0 ? r.count : 0);
  /** Windows that reported unsaved tabs at the last count (also after it), and those never heard from. */
  const holdersOfLastQuery = () => {
    const answered = reported(lastQuery);
    const holders = new Set((reports.get(lastQuery) ?? []).filter((r) => unsavedCount(r) > 0).map((r) => r.label));
    for (const label of windows) if (!answered.has(label)) holders.add(label);
    return holders;
  };

  return {
    async countUnsaved() {
      const id = nextId();
      reports.delete(lastQuery);
      lastQuery = id;
      reports.set(id, []);
      await bus.emit(UNSAVED_QUERY, { id, from });
      await until(() => [...windows].every((label) => reported(id).has(label)), replyWindow);
      return (reports.get(id) ?? []).reduce((sum, r) => sum + unsavedCount(r), 0);
    },
    async saveAll() {
      const holders = holdersOfLastQuery();
      if (holders.size === 0) return [];
      const id = nextId();
      const results = new Map<string, SaveFailure[]>();
      saves.set(id, results);
      await bus.emit(SAVE_UNSAVED, { id, from });
      await until(() => [...holders].every((label) => results.has(label) || !windows.has(label)), saveTimeout);
      saves.delete(id);
      const failures: SaveFailure[] = [];
      for (const label of holders) {
        if (results.has(label)) failures.push(...results.get(label)!);
        else if (windows.has(label)) failures.push({ name: `窗口 ${label}`, error: NO_ANSWER_TEXT });
      }
      return failures;
    },
    async keepAsDrafts(discard = false) {
      const holders = holdersOfLastQuery();
      if (holders.size === 0) return;
      const id = nextId();
      const done = new Set<string>();
      acks.set(id, done);
      await bus.emit(KEEP_DRAFTS, { id, from, discard });
      await until(() => [...holders].every((label) => done.has(label) || !windows.has(label)), draftTimeout);
      acks.delete(id);
    },
    stop() {
      for (const stop of stops) stop();
    },
  };
}

/**
 * The answering side of every other window: reports its unsaved tabs and keeps them as drafts
 * on request (or drops their drafts, when the user chose not to save), to the window that
 * asked ("main" when the request names none); a window does not answer its own requests.
 */
export async function furtherWindowRelay(
  bus: EventBus,
  label: string,
  unsaved: () => { filePath: string; source: string; mtime?: number | null }[],
  keepDraft: (path: string, source: string, base?: number | null) => void,
  saveUnsaved: () => Promise<SaveFailure[]>,
  dropDraft: (path: string) => void = () => {},
): Promise<() => void> {
  const asker = (payload: { from?: unknown } | undefined) => (typeof payload?.from === 'string' ? payload.from : 'main');
  const stopQuery = await bus.listen<{ id: string; from?: string }>(UNSAVED_QUERY, ({ payload }) => {
    if (asker(payload) === label) return;
    void bus.emitTo(asker(payload), UNSAVED_REPORT, { id: payload?.id, label, count: unsaved().length }).catch(() => {});
  });
  const stopKeep = await bus.listen<{ id: string; from?: string; discard?: boolean }>(KEEP_DRAFTS, ({ payload }) => {
    if (asker(payload) === label) return;
    for (const tab of unsaved()) {
      if (tab.filePath === '') continue;
      if (payload?.discard === true) dropDraft(tab.filePath);
      else keepDraft(tab.filePath, tab.source, tab.mtime);
    }
    void bus.emitTo(asker(payload), DRAFTS_KEPT, { id: payload?.id, label }).catch(() => {});
  });
  const stopSave = await bus.listen<{ id: string; from?: string }>(SAVE_UNSAVED, ({ payload }) => {
    if (asker(payload) === label) return;
    void saveUnsaved()
      .catch((error: unknown) => [{ name: `窗口 ${label}`, error: errorText(error) }])
      .then((failures) => bus.emitTo(asker(payload), UNSAVED_SAVED, { id: payload?.id, label, failures }))
      .catch(() => {});
  });
  // Every asker learns of this window: at its start, and when an asker calls the roll.
  const stopRollCall = await bus.listen<{ from?: string }>(RELAY_ROLL_CALL, ({ payload }) => {
    if (asker(payload) !== label) void bus.emitTo(asker(payload), RELAY_HELLO, { label }).catch(() => {});
  });
  void bus.emit(RELAY_HELLO, { label }).catch(() => {});
  return () => {
    stopQuery();
    stopKeep();
    stopSave();
    stopRollCall();
    void bus.emit(RELAY_BYE, { label }).catch(() => {});
  };
}

const ignore = () => {};

/**
 * A window's two sides of the relay once it has joined: the asking side, which its closer
 * reaches through `others`, and the answering side, which a further window leaves as it
 * closes, so that window "main" stops waiting for it.
 */
export class WindowRelays {
  private asking: (OtherWindows & { stop(): void }) | null = null;
  private leaveAnswering: () => void = ignore;

  /** What the window's closer asks the other windows; before the relay is joined, none answers. */
  readonly others: OtherWindows = {
    countUnsaved: () => this.asking?.countUnsaved() ?? Promise.resolve(0),
    keepAsDrafts: (discard) => this.asking?.keepAsDrafts(discard) ?? Promise.resolve(),
    saveAll: () => this.asking?.saveAll() ?? Promise.resolve([]),
  };

  /** Joins both sides; a side whose events cannot be heard stays out. */
  async join(
    bus: EventBus,
    label: string,
    answers: {
      unsaved: () => { filePath: string; source: string }[];
      keepDraft: (path: string, source: string, base?: number | null) => void;
      saveUnsaved: () => Promise<SaveFailure[]>;
      dropDraft: (path: string) => void;
    },
  ): Promise<void> {
    this.asking = await mainWindowRelay(bus, { label }).catch(() => null);
    const stop = await furtherWindowRelay(bus, label, answers.unsaved, answers.keepDraft, answers.saveUnsaved, answers.dropDraft).catch(
      () => ignore,
    );
    this.leaveAnswering = () => {
      this.leaveAnswering = ignore;
      stop();
    };
  }

  /** Leaves the answering side (once): the other windows no longer ask this one. */
  leave(): void {
    this.leaveAnswering();
  }

  /** Stops asking and answering. */
  stop(): void {
    this.asking?.stop();
    this.leave();
  }
}
