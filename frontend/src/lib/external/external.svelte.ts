// Changes made to the active tab's file by other programs: the poller, the reload with the
// reading position kept, the banner's "保留本地", the reload question, and the guard that keeps
// the automatic save from writing over a change on disk. The page hands in what it owns
// through `ExternalDeps`, so the flow runs under fakes.

import { blocksFromHtml, diffStats, type DiffStats } from '$lib/compare/blockDiff';
import { decideExternalChange, isStable, nextStableState } from './policy';
import { errorText } from '$lib/common/errors';
import { renderForKind } from '$lib/render';
import type { Invoke } from '$lib/native';

export const POLL_INTERVAL_MS = 1500;
export const AUTO_UPDATED_TEXT = '已自动更新';
export const AUTO_UPDATED_MS = 1500;
export const RELOAD_QUESTION = '有未保存的修改，重新加载将丢弃这些修改。是否继续？';
export const RELOAD_TITLE = '重新加载';
export const OVERWRITE_QUESTION = '文件已在外部被修改，保存将覆盖外部的修改。是否继续？';
export const OVERWRITE_TITLE = '覆盖保存';
/** An anchor may sit this far above the content area's top and still count as the top block. */
const ANCHOR_SLACK_PX = 8;

/** The tab fields the external-change flow reads and writes. */
export interface ExternalTab {
  readonly id: number;
  filePath: string;
  kind: 'md' | 'txt' | 'code';
  source: string;
  html: string;
  encoding: string;
  mode: 'read' | 'edit';
  dirty: boolean;
  mtime: number | null;
  externalChange: boolean;
  pendingMtime: number | null;
  stableStreak: number;
  prevSource: string | null;
  changeStats: DiffStats | null;
  reloading: boolean;
  /** Writes of the tab's file under way, and a count bumped as each starts and ends. */
  writesInFlight: number;
  writeSerial: number;
  navBack: unknown[];
  navForward: unknown[];
}

/** What the editors provide; absent members mean no such editor is open. */
export interface ReloadEditors<T> {
  /** The 0-based line at the top of the split editor's viewport, when the tab is in split editing. */
  splitTopLine?(tab: T): number | null;
  /** Leaves split editing without saving (the reload replaces the text; an open block closes by itself). */
  leaveSplitEditing?(tab: T): void;
}

export interface ExternalDeps<T extends ExternalTab> {
  invoke: Invoke;
  /** A Markdown file's text (by default the read command's reply). */
  readMarkdown?(path: string): Promise<string>;
  activeTab(): T | null;
  /** The preference `autoReloadExternal`. */
  autoReload(): boolean;
  /** The tab's latest text (an editor's pending text included, which makes the tab dirty). */
  readText(tab: T): string;
  /** Sets the tab's text everywhere it is shown and renders it (the tab's text owner). */
  writeText(tab: T, text: string, dirty: boolean): Promise<void>;
  /** Resolves once the page shows the current state. */
  settle(): Promise<void>;
  /** The scrolling content area and the tab's rendered body in it. */
  contentArea(): HTMLElement | null;
  tabBody(tab: T): HTMLElement | null;
  showError(text: string): void;
  toast(text: string, ms: number): void;
  /** A yes/no question, resolving true for yes (absent: the page dialog of `question`). */
  confirm?(text: string): Promise<boolean>;
  /** After a reload: find matches again, the compare view and the other windows. */
  reloaded?(tab: T): void;
  /** The split editor, which a reload leaves (absent in a window without editors). */
  editors?: ReloadEditors<T>;
  /**
   * The HTML a text renders to, as the reading view shows it (by default rendered on the
   * spot): what a reload's statistics count against when the tab's own HTML is not there yet.
   * Null when the rendering was stopped (the statistics are left out).
   */
  renderHtml?(kind: T['kind'], source: string): Promise<string | null>;
}

type Anchor = { line: number; offset: number; scrollTop: number } | { line: null; offset: 0; scrollTop: number };


/** The first source-mapped element at or below the area's top (or the last one), as line and offset. */
export function captureAnchor(area: HTMLElement | null, body: HTMLElement | null): Anchor {
  const scrollTop = area?.scrollTop ?? 0;
  if (!area || !body) return { line: null, offset: 0, scrollTop };
  const top = area.getBoundingClientRect().top;
  const elements = Array.from(body.querySelectorAll<HTMLElement>('[data-src-start]'));
  const el = elements.find((e) => e.getBoundingClientRect().top >= top - ANCHOR_SLACK_PX) ?? elements.at(-1);
  if (!el) return { line: null, offset: 0, scrollTop };
  return { line: Number(el.dataset.srcStart), offset: el.getBoundingClientRect().top - top, scrollTop };
}

/** Scrolls the element of the captured line (the last at or before it, else the first) back to its offset. */
export function restoreAnchor(area: HTMLElement | null, body: HTMLElement | null, anchor: Anchor): void {
  if (!area) return;
  const elements = body ? Array.from(body.querySelectorAll<HTMLElement>('[data-src-start]')) : [];
  if (anchor.line === null || elements.length === 0) {
    area.scrollTop = anchor.scrollTop;
    return;
  }
  let target = elements[0];
  for (const el of elements) if (Number(el.dataset.srcStart) <= anchor.line) target = el;
  const top = area.getBoundingClientRect().top;
  area.scrollTop += target.getBoundingClientRect().top - top - anchor.offset;
}

export class ExternalChanges<T extends ExternalTab> {
  /** The open question (reload, overwrite), answered through `answer`, and its title. */
  question = $state<string | null>(null);
  questionTitle = $state(RELOAD_TITLE);
  private answerQuestion: ((yes: boolean) => void) | null = null;
  private polling = false;

  constructor(private readonly deps: ExternalDeps<T>) {}

  /** One look at the active tab's file. */
  async pollExternalChange(): Promise<void> {
    const tab = this.deps.activeTab();
    if (!tab || tab.reloading || !tab.filePath || this.polling) return;
    this.polling = true;
    try {
      // A time read while the program writes the file itself, or before a write that ended
      // meanwhile, says nothing about other programs: the write records its own time.
      const serial = tab.writeSerial;
      if (tab.writesInFlight > 0) return;
      let mtime: number;
      try {
        mtime = await this.deps.invoke<number>('get_file_mtime', { path: tab.filePath });
      } catch {
        return;
      }
      if (tab.reloading || this.deps.activeTab() !== tab || tab.writeSerial !== serial) return;
      await this.seen(tab, mtime);
    } finally {
      this.polling = false;
    }
  }

  /** Acts on a modification time read for the active tab, as a poll does. */
  private async seen(tab: T, mtime: number): Promise<void> {
    if (tab.mtime === null) return;
    if (mtime === tab.mtime) {
      tab.pendingMtime = null;
      tab.stableStreak = 0;
      return;
    }
    const state = nextStableState({ pendingMtime: tab.pendingMtime, streak: tab.stableStreak }, mtime);
    tab.pendingMtime = state.pendingMtime;
    tab.stableStreak = state.streak;
    // Text typed in an editor but not yet passed on counts as unsaved.
    this.deps.readText(tab);
    const action = decideExternalChange({
      enabled: this.deps.autoReload(),
      isActive: true,
      mode: tab.mode,
      dirty: tab.dirty,
      stable: isStable(state),
    });
    if (action === 'auto-reload') await this.reloadDocument(tab, true);
    else if (action === 'show-banner') tab.externalChange = true;
  }

  /**
   * Right before the automatic save writes: false when the file changed on disk since the
   * tab last read or wrote it. The change is then recorded as a poll would, so the banner shows.
   */
  async mayAutoSave(tab: T): Promise<boolean> {
    const mtime = await this.changedOnDisk(tab);
    if (mtime === null) return true;
    await this.seen(tab, mtime);
    return false;
  }

  /** The file's new modification time when it changed on disk since the tab last read or wrote it, else null. */
  private async changedOnDisk(tab: T): Promise<number | null> {
    if (!tab.filePath || tab.mtime === null) return null;
    try {
      const mtime = await this.deps.invoke<number>('get_file_mtime', { path: tab.filePath });
      return mtime === tab.mtime ? null : mtime;
    } catch {
      return null;
    }
  }

  /**
   * Right before a save the user asked for: when the file changed on disk since the tab last
   * read or wrote it, the change is recorded as a poll would (the banner shows) and the user is
   * asked whether to overwrite it. True to write.
   */
  async mayOverwrite(tab: T): Promise<boolean> {
    if ((await this.changedOnDisk(tab)) === null) return true;
    tab.externalChange = true;
    if (!(await this.ask(OVERWRITE_QUESTION, OVERWRITE_TITLE))) return false;
    // The user chose this text over the one on disk: the banner has nothing left to offer.
    tab.externalChange = false;
    tab.changeStats = null;
    tab.pendingMtime = null;
    tab.stableStreak = 0;
    return true;
  }

  /** The change bar's "忽略": the counts of the last reload are dropped. */
  ignoreChanges(tab: T): void {
    tab.changeStats = null;
  }

  /** "保留本地": this version on disk is not reported again. */
  async keepLocal(tab: T): Promise<void> {
    tab.externalChange = false;
    tab.changeStats = null;
    try {
      const mtime = await this.deps.invoke<number>('get_file_mtime', { path: tab.filePath });
      if (typeof mtime === 'number') tab.mtime = mtime;
    } catch {
      // The file is gone; nothing to compare against.
    }
    tab.pendingMtime = null;
    tab.stableStreak = 0;
  }

  answer(yes: boolean): void {
    const resolve = this.answerQuestion;
    this.answerQuestion = null;
    this.question = null;
    resolve?.(yes);
  }

  private ask(text: string, title = RELOAD_TITLE): Promise<boolean> {
    this.answerQuestion?.(false);
    this.question = text;
    this.questionTitle = title;
    return new Promise((resolve) => (this.answerQuestion = resolve));
  }

  /** Reads the tab's file again, keeping the reading position; `automatic` for the poller's reloads. */
  async reloadDocument(tab: T, automatic = false): Promise<void> {
    if (tab.reloading) return;
    tab.reloading = true;
    tab.externalChange = false;
    const previousSource = this.deps.readText(tab);
    const previousHtml = tab.html;
    // A large document's HTML is set once its rendering has put every part in: empty until
    // then, it would count the whole text as added.
    const htmlPending = previousHtml === '' && previousSource !== '';
    let lateCount: Promise<void> = Promise.resolve();
    const editors = this.deps.editors ?? {};
    try {
      const splitLine = tab.mode === 'edit' ? (editors.splitTopLine?.(tab) ?? null) : null;
      const anchor: Anchor =
        splitLine !== null
          ? { line: splitLine, offset: 0, scrollTop: 0 }
          : captureAnchor(this.deps.contentArea(), this.deps.tabBody(tab));

      // Unsaved edits are dropped only when the user says so.
      if (tab.dirty) {
        if (automatic || !(await (this.deps.confirm ?? this.ask.bind(this))(RELOAD_QUESTION))) {
          tab.externalChange = true;
          return;
        }
      }
      let source: string;
      if (tab.kind === 'md') {
        source = await (this.deps.readMarkdown?.(tab.filePath) ?? this.deps.invoke<string>('read_markdown_file', { path: tab.filePath }));
      } else {
        const decoded = await this.deps.invoke<{ text: string; encoding?: string }>('read_text_file', { path: tab.filePath });
        source = decoded.text;
        tab.encoding = decoded.encoding ?? tab.encoding;
      }
      if (tab.mode === 'edit') {
        editors.leaveSplitEditing?.(tab);
        tab.mode = 'read';
      }
      tab.prevSource = previousSource;
      // The editors, the code viewer and the reading view all show the text on disk now.
      const rendered = this.deps.writeText(tab, source, false);
      // The change bar appears with the new text, then the reading position comes back, so neither moves the text.
      // A large document's new text goes in part by part: its statistics once it is all there.
      const counting = automatic && previousSource !== source;
      const countNow = counting && !htmlPending && tab.html !== previousHtml;
      if (countNow) tab.changeStats = changeStatsOf(previousHtml, tab.html);
      if (counting) this.deps.toast(AUTO_UPDATED_TEXT, AUTO_UPDATED_MS);
      tab.pendingMtime = null;
      tab.stableStreak = 0;
      try {
        const mtime = await this.deps.invoke<number>('get_file_mtime', { path: tab.filePath });
        if (typeof mtime === 'number') tab.mtime = mtime;
      } catch {
        // Keep the old time.
      }
      tab.navBack = [];
      tab.navForward = [];

      await rendered;
      if (counting && htmlPending) lateCount = this.countAgainstText(tab, previousSource, source);
      else if (counting && !countNow) tab.changeStats = changeStatsOf(previousHtml, tab.html);
      await this.deps.settle();
      if (this.deps.activeTab() === tab) restoreAnchor(this.deps.contentArea(), this.deps.tabBody(tab), anchor);
      this.deps.reloaded?.(tab);
    } catch (error) {
      this.deps.showError(errorText(error));
      if (automatic) tab.externalChange = true;
    } finally {
      tab.reloading = false;
    }
    await lateCount;
  }

  /**
   * Sets a reload's statistics against the rendering of the text before it, unless a newer
   * text has come meanwhile (it counts on its own).
   */
  private async countAgainstText(tab: T, before: string, after: string): Promise<void> {
    try {
      const html = await (this.deps.renderHtml ?? (async (kind, source) => renderForKind(kind, source)))(tab.kind, before);
      if (html !== null && tab.source === after) tab.changeStats = changeStatsOf(html, tab.html);
    } catch (error) {
      this.deps.showError(errorText(error));
    }
  }
}

/** Statistics of a reload from the renderings before and after (the renderer is deterministic). */
export function changeStatsOf(beforeHtml: string, afterHtml: string): DiffStats {
  return diffStats(blocksFromHtml(beforeHtml, { textsOnly: true }), blocksFromHtml(afterHtml, { textsOnly: true }));
}
