// The folder search panel's state: both native searches run at once for each search; every
// search gets a number and replies of a search that a newer one replaced are dropped.
import { errorText } from '$lib/common/errors';
import { parentFolder } from '$lib/common/paths';
import { groupContentMatches, type FileNameMatch, mapNameHits, TOO_MANY_TEXT, type ContentGroup, type NameHit, type SearchMatch } from './folderSearch';
import type { Invoke } from '$lib/native';

export type SearchStatus = 'idle' | 'searching' | 'done' | 'too-many' | 'error';

export interface FolderSearchDeps {
  invoke: Invoke;
  openDirectoryDialog(): Promise<string | null>;
  /** The current tab's path ('' without one). */
  currentPath(): string | null;
  showError(text: string): void;
  /** Switches to the file's tab or opens it; false when the opening failed. */
  showFile(path: string): Promise<boolean>;
  /** Records the reading position on the navigation history. */
  pushNavEntry(): void;
  /** After the page updated: scrolls the current article to the 0-based source line and flashes it. */
  revealLine(line: number): Promise<void> | void;
}

interface ContentReply {
  matches: SearchMatch[];
  truncated: boolean;
}
interface NameReply {
  files: FileNameMatch[];
  truncated: boolean;
}

export const NO_FOLDER_TEXT = '请先选择搜索目录';
export const OPEN_FILE_FIRST = '请先打开文件';

export class FolderSearch {
  open = $state(false);
  folder = $state('');
  query = $state('');
  caseSensitive = $state(false);
  useRegex = $state(false);
  status = $state<SearchStatus>('idle');
  message = $state('');
  groups = $state<ContentGroup[]>([]);
  names = $state.raw<NameHit[]>([]);
  /** The number of the latest search; replies of earlier ones are dropped. */
  private run = 0;

  constructor(private readonly deps: FolderSearchDeps) {}

  toggleDirectorySearch(): void {
    if (this.open) {
      this.open = false;
      this.reset();
      return;
    }
    this.open = true;
    const path = this.deps.currentPath();
    if (!this.folder && path) this.folder = parentFolder(path);
    if (this.query.trim() !== '') void this.runDirectorySearch();
  }

  private reset(): void {
    this.run++;
    this.groups = [];
    this.names = [];
    this.status = 'idle';
    this.message = '';
  }

  async chooseSearchFolder(): Promise<void> {
    let chosen: string | null;
    try {
      chosen = await this.deps.openDirectoryDialog();
    } catch (error) {
      this.deps.showError(errorText(error));
      return;
    }
    if (!chosen) return;
    this.folder = chosen;
    if (this.query.trim() !== '') await this.runDirectorySearch();
  }

  async useCurrentFileFolder(): Promise<void> {
    const path = this.deps.currentPath();
    if (!path) {
      this.deps.showError(OPEN_FILE_FIRST);
      return;
    }
    this.folder = parentFolder(path);
    if (this.query.trim() !== '') await this.runDirectorySearch();
  }

  async runDirectorySearch(): Promise<void> {
    const keyword = this.query.trim();
    if (keyword === '') {
      this.reset();
      return;
    }
    const run = ++this.run;
    if (!this.folder) {
      this.groups = [];
      this.names = [];
      this.status = 'error';
      this.message = NO_FOLDER_TEXT;
      return;
    }
    this.status = 'searching';
    this.message = '';
    const folder = this.folder;
    const args = { dir: folder, keyword, caseSensitive: this.caseSensitive, useRegex: this.useRegex };
    try {
      const [content, names] = await Promise.all([
        this.deps.invoke<ContentReply>('search_directory', args),
        this.deps.invoke<NameReply>('search_files_by_name', args),
      ]);
      if (run !== this.run) return;
      this.groups = groupContentMatches(content.matches ?? [], folder);
      this.names = mapNameHits(names.files ?? [], folder);
      const truncated = content.truncated || names.truncated;
      this.status = truncated ? 'too-many' : 'done';
      this.message = truncated ? TOO_MANY_TEXT : '';
    } catch (error) {
      if (run !== this.run) return;
      this.groups = [];
      this.names = [];
      this.status = 'error';
      this.message = errorText(error);
    }
  }

  toggleGroup(group: ContentGroup): void {
    group.expanded = !group.expanded;
  }

  async openNameHit(hit: NameHit): Promise<void> {
    await this.deps.showFile(hit.file);
  }

  async openContentHit(group: ContentGroup, hit: SearchMatch): Promise<void> {
    if (this.deps.currentPath() === group.file) this.deps.pushNavEntry();
    if (!(await this.deps.showFile(group.file))) return;
    await this.deps.revealLine(hit.line - 1);
  }
}

/** The block a 0-based source line falls in: the one starting there, else the last one before it. */
export function blockForLine(article: Element, line: number): HTMLElement | null {
  let best: HTMLElement | null = null;
  for (const el of article.querySelectorAll<HTMLElement>('[data-src-start]')) {
    const start = Number(el.dataset.srcStart);
    if (start === line) return el;
    if (start <= line) best = el;
  }
  return best;
}
