// The page state of the settings dialog and the shortcut editor: open flags, the chosen
// category, the search text, the system fonts and cache folder (read once per page), and the
// shortcut being recorded. Controls write their preference at once; nothing waits for a save.

import { defaultShortcuts, type ShortcutAction, type ShortcutMap } from '$lib/prefs/shortcuts';
import { searchView, type CategoryId, type SearchView } from './search';
import { errorText } from '$lib/common/errors';

export const SPY_LOCK_MS = 420;

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface SettingsDeps {
  invoke: Invoke;
  /** Shows the folder in the file manager. */
  reveal(path: string): Promise<unknown>;
  makerSite(): string;
  showError(text: string): void;
  loadShortcuts(): ShortcutMap;
  saveShortcuts(map: ShortcutMap): void;
  /** The page's shortcut map (the key handler reads it). */
  shortcuts(): ShortcutMap;
  setShortcuts(map: ShortcutMap): void;
  /** Told at each opening (the update check's message is cleared). */
  opened?(): void;
}

/** The legacy-install clean-up as the settings and the about dialog offer it. */
export interface LegacyCleanupEntry {
  /** The start-up check found leftovers of an older installation. */
  leftoversFound(): boolean;
  /** Closes nothing itself: the caller closes its dialog first. */
  openLegacyCleanupPrompt(): unknown;
}


export class SettingsState {
  open = $state(false);
  chosen = $state<CategoryId>('reading');
  search = $state('');
  systemFonts = $state.raw<string[]>([]);
  cacheDir = $state<string | null>(null);
  shortcutsOpen = $state(false);
  recording = $state<ShortcutAction | null>(null);
  /** Until when (ms since the epoch) the scroll-spy ignores scrolls. */
  spyLockedUntil = 0;
  /** Filled by the legacy-install clean-up; absent: its entries are not shown. */
  legacyCleanup = $state<LegacyCleanupEntry | null>(null);

  private fontsAsked = false;
  private cacheAsked = false;
  private readonly deps: SettingsDeps;

  constructor(deps: SettingsDeps) {
    this.deps = deps;
  }

  get view(): SearchView {
    return searchView(this.search, this.chosen);
  }

  openSettings(): void {
    this.open = true;
    this.chosen = 'reading';
    this.search = '';
    this.deps.opened?.();
    this.deps.setShortcuts(this.deps.loadShortcuts());
    this.recording = null;
    this.lockSpy();
    if (!this.fontsAsked) {
      this.fontsAsked = true;
      this.deps
        .invoke<string[]>('list_system_fonts')
        .then((list) => (this.systemFonts = Array.isArray(list) ? list.filter((f) => typeof f === 'string') : []))
        .catch(() => (this.fontsAsked = false));
    }
    if (this.cacheDir === null && !this.cacheAsked) {
      this.cacheAsked = true;
      this.deps
        .invoke<string>('get_cache_dir')
        .then((dir) => {
          if (typeof dir === 'string' && dir) this.cacheDir = dir;
        })
        .catch(() => {})
        .finally(() => (this.cacheAsked = false));
    }
  }

  closeSettings(): void {
    this.open = false;
    this.recording = null;
  }

  choose(id: CategoryId): void {
    this.chosen = id;
    this.lockSpy();
  }

  lockSpy(now = Date.now()): void {
    this.spyLockedUntil = now + SPY_LOCK_MS;
  }

  spyLocked(now = Date.now()): boolean {
    return now < this.spyLockedUntil;
  }

  /** "打开所在文件夹": makes sure the cache folder exists and shows it. */
  async revealCacheDir(): Promise<void> {
    try {
      const dir = await this.deps.invoke<string>('ensure_cache_dir');
      await this.deps.reveal(dir);
    } catch (error) {
      this.deps.showError(`打开缓存目录失败：${errorText(error)}`);
    }
  }

  /** "查看隐私说明": the maker's privacy page in the browser. */
  async openPrivacy(): Promise<void> {
    try {
      await this.deps.invoke('open_external_url', { url: `${this.deps.makerSite()}/privacy.html` });
    } catch (error) {
      this.deps.showError(`打开隐私说明失败：${errorText(error)}`);
    }
  }

  // ---- shortcut editor ---------------------------------------------------------------

  openShortcuts(): void {
    this.shortcutsOpen = true;
  }

  closeShortcuts(): void {
    this.shortcutsOpen = false;
    this.recording = null;
  }

  startRecording(action: ShortcutAction): void {
    this.recording = action;
  }

  /** Ends the recording; with a combination it becomes the recorded action's and is stored. */
  endRecording(combo?: string): void {
    const action = this.recording;
    this.recording = null;
    if (action && combo) this.store({ ...this.deps.shortcuts(), [action]: combo });
  }

  resetShortcut(action: ShortcutAction): void {
    this.recording = null;
    this.store({ ...this.deps.shortcuts(), [action]: defaultShortcuts()[action] });
  }

  resetAllShortcuts(): void {
    this.recording = null;
    this.store(defaultShortcuts());
  }

  private store(map: ShortcutMap): void {
    this.deps.saveShortcuts(map);
    this.deps.setShortcuts(map);
  }
}
