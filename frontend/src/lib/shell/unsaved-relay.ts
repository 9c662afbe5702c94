// A window asks the other windows about their unsaved tabs before the application ends (window
// "main" quitting, or any window installing an update): how many there are, for the question,
// and to keep them as drafts that the next start applies again. Windows talk through events:
// the asking window sends to every window, each other window answers to the asker alone.
import type { OtherWindows } from './closing.svelte';

export const UNSAVED_QUERY = 'unsaved-tabs-query';
export const UNSAVED_REPORT = 'unsaved-tabs-report';
export const KEEP_DRAFTS = 'keep-unsaved-drafts';
export const DRAFTS_KEPT = 'unsaved-drafts-kept';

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

/**
 * The asking side (window "main" unless `label` says otherwise). Windows answer within
 * milliseconds; `replyWindow` bounds the wait.
 */
export async function mainWindowRelay(
  bus: EventBus,
  options: { replyWindow?: number; draftTimeout?: number; label?: string } = {},
): Promise<OtherWindows & { stop(): void }> {
  const from = options.label ?? 'main';
  const replyWindow = options.replyWindow ?? 250;
  const draftTimeout = options.draftTimeout ?? 2000;
  const reports = new Map<string, Report[]>();
  const acks = new Map<string, Set<string>>();
  let holders: string[] = [];
  let sequence = 0;
  const nextId = () => `${Date.now().toString(36)}-${++sequence}`;

  const stopReports = await bus.listen<Report>(UNSAVED_REPORT, ({ payload }) => {
    reports.get(payload?.id)?.push(payload);
  });
  const stopAcks = await bus.listen<{ id: string; label: string }>(DRAFTS_KEPT, ({ payload }) => {
    acks.get(payload?.id)?.add(payload.label);
  });

  return {
    async countUnsaved() {
      const id = nextId();
      reports.set(id, []);
      await bus.emit(UNSAVED_QUERY, { id, from });
      await sleep(replyWindow);
      const got = reports.get(id) ?? [];
      reports.delete(id);
      holders = got.filter((r) => r.count > 0).map((r) => r.label);
      return got.reduce((sum, r) => sum + (Number.isInteger(r.count) && r.count > 0 ? r.count : 0), 0);
    },
    async keepAsDrafts() {
      if (holders.length === 0) return;
      const id = nextId();
      const done = new Set<string>();
      acks.set(id, done);
      await bus.emit(KEEP_DRAFTS, { id, from });
      const end = Date.now() + draftTimeout;
      while (holders.some((label) => !done.has(label)) && Date.now() < end) await sleep(20);
      acks.delete(id);
    },
    stop() {
      stopReports();
      stopAcks();
    },
  };
}

/**
 * The answering side of every other window: reports its unsaved tabs and keeps them as drafts
 * on request, to the window that asked ("main" when the request names none); a window does
 * not answer its own requests.
 */
export async function furtherWindowRelay(
  bus: EventBus,
  label: string,
  unsaved: () => { filePath: string; source: string }[],
  keepDraft: (path: string, source: string) => void,
): Promise<() => void> {
  const asker = (payload: { from?: unknown } | undefined) => (typeof payload?.from === 'string' ? payload.from : 'main');
  const stopQuery = await bus.listen<{ id: string; from?: string }>(UNSAVED_QUERY, ({ payload }) => {
    if (asker(payload) === label) return;
    void bus.emitTo(asker(payload), UNSAVED_REPORT, { id: payload?.id, label, count: unsaved().length }).catch(() => {});
  });
  const stopKeep = await bus.listen<{ id: string; from?: string }>(KEEP_DRAFTS, ({ payload }) => {
    if (asker(payload) === label) return;
    for (const tab of unsaved()) if (tab.filePath !== '') keepDraft(tab.filePath, tab.source);
    void bus.emitTo(asker(payload), DRAFTS_KEPT, { id: payload?.id, label }).catch(() => {});
  });
  return () => {
    stopQuery();
    stopKeep();
  };
}
