// A portable copy's update flow: its own manifest on the maker's server, a pill and a dialog,
// and a download of the new, signed executable for the user to swap in by hand. The program
// never replaces its own executable.
import { asPortableManifest, compareVersions, folderOf, replacementSteps, type PortableManifest } from './versions';
import { errorText } from '$lib/common/errors';
import type { Invoke } from '$lib/native';

/** What one manifest fetch found: a manifest, or why there is none. */
export type ManifestFetch = { manifest: PortableManifest } | { manifest: null; failed: boolean };

export interface PortableDeps {
  /** GET of the manifest's address, bypassing the browser cache. */
  fetchManifest(): Promise<{ ok: boolean; text(): Promise<string> }>;
  /** The running version, asked afresh for every check. */
  getVersion(): Promise<string>;
  invoke: Invoke;
  reveal(path: string): Promise<void>;
  openPath(path: string): Promise<void>;
  /** The running program's file name, which the replacement steps name. */
  programName(): string;
  checkEnabled(): boolean;
  showNotice(text: string): void;
  recordUsageEvent(name: string, reason: string): void;
}

/** What a dialog check found, for the check dialog. */
export type PortableCheck =
  | { kind: 'disabled' }
  | { kind: 'known' }
  | { kind: 'found'; manifest: PortableManifest }
  | { kind: 'latest'; version: string }
  | { kind: 'error' };

export type PortableView = 'downloading' | 'downloaded' | 'failed' | 'available';


export class PortableUpdateFlow {
  manifest = $state.raw<PortableManifest | null>(null);
  dialogShown = $state(false);
  downloading = $state(false);
  downloadedPath = $state<string | null>(null);
  downloadError = $state<string | null>(null);

  constructor(private deps: PortableDeps) {}

  /** The dialog's one view, by precedence. */
  get view(): PortableView | null {
    if (this.downloading) return 'downloading';
    if (this.downloadedPath !== null) return 'downloaded';
    if (this.downloadError !== null) return 'failed';
    return this.manifest ? 'available' : null;
  }

  /** The replacement steps' two lines once a file has been downloaded. */
  get steps(): [string, string] | null {
    return this.downloadedPath === null ? null : replacementSteps(this.deps.programName(), this.downloadedPath);
  }

  /** The pill shows while a manifest is known and nothing has been downloaded. */
  get pillShown(): boolean {
    return this.manifest !== null && this.downloadedPath === null;
  }

  async fetchPortableManifest(): Promise<ManifestFetch> {
    try {
      const response = await this.deps.fetchManifest();
      if (!response.ok) return { manifest: null, failed: true };
      const manifest = asPortableManifest(JSON.parse(await response.text()));
      return manifest ? { manifest } : { manifest: null, failed: true };
    } catch {
      return { manifest: null, failed: true };
    }
  }

  /** The manifest when it offers a newer version than `running`. */
  async findNewerPortable(running: string): Promise<ManifestFetch> {
    const fetched = await this.fetchPortableManifest();
    if (fetched.manifest && compareVersions(fetched.manifest.version, running) > 0) return fetched;
    return fetched.manifest ? { manifest: null, failed: false } : fetched;
  }

  /** The start-up check: silent unless a newer build is found. */
  async startupCheck(): Promise<void> {
    if (!this.deps.checkEnabled()) return;
    let running: string;
    try {
      running = await this.deps.getVersion();
    } catch {
      return;
    }
    const found = await this.findNewerPortable(running);
    if (!found.manifest) return;
    this.manifest = found.manifest;
    this.deps.showNotice(`绿色版有新版本 v${found.manifest.version}，点击胶囊查看`);
    this.deps.recordUsageEvent('update_detected', `${found.manifest.version}-portable`);
  }

  /**
   * The check dialog's portable branch. A found manifest is returned, not stored: the caller
   * stores it only while its check is still the current one.
   */
  async dialogCheck(): Promise<PortableCheck> {
    if (!this.deps.checkEnabled()) return { kind: 'disabled' };
    if (this.manifest) return { kind: 'known' };
    let running: string;
    try {
      running = await this.deps.getVersion();
    } catch {
      return { kind: 'error' };
    }
    const found = await this.findNewerPortable(running);
    if (found.manifest) return { kind: 'found', manifest: found.manifest };
    return found.failed ? { kind: 'error' } : { kind: 'latest', version: running };
  }

  openDialog(): void {
    this.dialogShown = true;
  }

  closeDialog(): void {
    this.dialogShown = false;
  }

  async downloadPortable(): Promise<void> {
    const manifest = this.manifest;
    if (!manifest || this.downloading) return;
    this.downloading = true;
    this.downloadedPath = null;
    this.downloadError = null;
    try {
      // The signature always travels: a manifest without one fails verification.
      const signature = typeof manifest.signature === 'string' ? manifest.signature : '';
      // The signed package must name the version on offer: an older one signed alike is refused.
      const path = await this.deps.invoke('download_file', {
        url: manifest.url,
        saveDir: null,
        signature,
        version: manifest.version,
      });
      this.downloadedPath = String(path);
      this.dialogShown = true;
    } catch (error) {
      this.downloadError = errorText(error);
    } finally {
      this.downloading = false;
    }
  }

  /** Shows the downloaded file in its folder, else opens the folder; silent when both fail. */
  async revealDownload(): Promise<void> {
    const path = this.downloadedPath;
    if (!path) return;
    try {
      await this.deps.reveal(path);
    } catch {
      try {
        await this.deps.openPath(folderOf(path));
      } catch {
        // Nothing to show.
      }
    }
  }
}
