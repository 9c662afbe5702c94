// Window "main" asks the further windows about their unsaved tabs before it quits the
// application (which ends those windows too): how many there are, for the question, and to
// keep them as drafts that the next start applies again. Windows talk through events: main
// sends to every window, each further window answers to "main" alone.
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

/** Main's side. Windows answer within milliseconds; `replyWindow` bounds the wait. */
export async function mainWindowRelay(
  bus: EventBus,
  options: { replyWindow?: number; draftTimeout?: number } = {},
): Promise<OtherWindows & { stop(): void }> {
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
      await bus.emit(UNSAVED_QUERY, { id });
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
      await bus.emit(KEEP_DRAFTS, { id });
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

/** A further window's side: reports its unsaved tabs and keeps them as drafts on request. */
export async function furtherWindowRelay(
  bus: EventBus,
  label: string,
  unsaved: () => { filePath: string; source: string }[],
  keepDraft: (path: string, source: string) => void,
): Promise<() => void> {
  const stopQuery = await bus.listen<{ id: string }>(UNSAVED_QUERY, ({ payload }) => {
    void bus.emitTo('main', UNSAVED_REPORT, { id: payload?.id, label, count: unsaved().length }).catch(() => {});
  });
  const stopKeep = await bus.listen<{ id: string }>(KEEP_DRAFTS, ({ payload }) => {
    for (const tab of unsaved()) if (tab.filePath !== '') keepDraft(tab.filePath, tab.source);
    void bus.emitTo('main', DRAFTS_KEPT, { id: payload?.id, label }).catch(() => {});
  });
  return () => {
    stopQuery();
    stopKeep();
  };
}
