// The clean-up prompt of window "main": the start-up detection of an older installation,
// the dialog's state, the clean-up run, and whether the about and settings entries show.
import {
  asLegacyInstallState,
  leftoverListText,
  leftoversFound,
  nextPromptState,
  type LegacyInstallState,
  type PromptEvent,
  type PromptState,
} from './leftovers';
import { errorText } from '$lib/common/errors';

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface LegacyPromptDeps {
  invoke: Invoke;
  /** The stored preference `legacyMigrated`. */
  migrated: () => boolean;
  /** Sets `legacyMigrated` to yes and saves the preferences (a failed save is ignored). */
  markMigrated: () => void;
}

export class LegacyCleanupPrompt {
  /** Set once by the start-up detection; none when it failed or never ran (other windows). */
  detection = $state.raw<LegacyInstallState | null>(null);
  state = $state<PromptState>('idle');
  /** The message of the last failed clean-up. */
  errorText = $state('');

  private readonly deps: LegacyPromptDeps;

  constructor(deps: LegacyPromptDeps) {
    this.deps = deps;
  }

  /** The labels of the found leftovers joined by "、". */
  leftoverListText(): string {
    return leftoverListText(this.detection);
  }

  /** The about and settings entries show while leftovers are known and not cleaned up. */
  get entriesShown(): boolean {
    return leftoversFound(this.detection) && !this.deps.migrated();
  }

  /** Asks which leftovers exist and opens the prompt when there are any to clean up. */
  async startupDetection(): Promise<void> {
    try {
      this.detection = asLegacyInstallState(await this.deps.invoke('detect_legacy_install'));
    } catch {
      this.detection = null;
    }
    if (this.entriesShown) this.move('leftoversAtStart');
  }

  /** "立即清理" and "重试": runs the clean-up once from "prompt" or "error". */
  async runLegacyCleanup(): Promise<void> {
    if (this.state !== 'prompt' && this.state !== 'error') return;
    this.state = 'migrating';
    try {
      await this.deps.invoke('migrate_legacy_install');
      this.deps.markMigrated();
      this.move('succeeded');
    } catch (error) {
      this.errorText = errorText(error);
      this.move('failed');
    }
  }

  /** The about or settings entry. */
  openFromEntry(): void {
    this.move('entry');
  }
  /** "稍后清理". */
  later(): void {
    this.move('later');
  }
  /** "确定" after success. */
  confirm(): void {
    this.move('confirm');
  }
  backdrop(): void {
    this.move('backdrop');
  }

  private move(event: PromptEvent): void {
    this.state = nextPromptState(this.state, event);
  }
}
