// The page's half of the shell integration: what this window last read or set about the
// ".md" association and the context-menu entry, the check every window start runs, and the
// two switches of the settings. The registry is the only record; nothing here is stored.
import { errorText } from '$lib/common/errors';

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface IntegrationDeps {
  invoke: Invoke;
  /** Shows a native message unchanged in the page's error box. */
  showError: (text: string) => void;
}

export class ShellIntegration {
  /** ".md" opens with the program. False until the start-up check has read it. */
  fileAssociated = $state(false);
  /** The context-menu entry exists. False until the start-up check has read it. */
  contextMenuEnabled = $state(false);

  private readonly deps: IntegrationDeps;

  constructor(deps: IntegrationDeps) {
    this.deps = deps;
  }

  /**
   * Runs at every window start: reads the association, repairs and announces it when it is
   * on, then reads the context-menu entry. Every failure is silent; the announcement is not
   * waited for.
   */
  async startupCheck(): Promise<void> {
    this.fileAssociated = (await this.read('is_file_associated')) === true;
    if (this.fileAssociated) {
      await this.deps.invoke('repair_file_association').catch(ignore);
      this.deps.invoke('notify_file_association').catch(ignore);
    }
    this.contextMenuEnabled = (await this.read('is_context_menu_enabled')) === true;
  }

  /** The association row's switch: asks for the opposite state and shows a failure. */
  async toggleFileAssociation(): Promise<void> {
    const target = !this.fileAssociated;
    if (await this.set('set_file_association', target)) this.fileAssociated = target;
    await this.readBack();
  }

  /** The context-menu row's switch. */
  async toggleContextMenu(): Promise<void> {
    const target = !this.contextMenuEnabled;
    if (await this.set('set_context_menu', target)) this.contextMenuEnabled = target;
    await this.readBack();
  }

  /**
   * After a change both switches show what the desktop holds: one switch's change can change
   * the other's state (turning the association off takes the context-menu entry with it), and
   * a change that failed may have been made in part. A state that cannot be read stays as set.
   */
  private async readBack(): Promise<void> {
    const unread = () => undefined;
    const [associated, menu] = await Promise.all([
      this.deps.invoke('is_file_associated').catch(unread),
      this.deps.invoke('is_context_menu_enabled').catch(unread),
    ]);
    if (typeof associated === 'boolean') this.fileAssociated = associated;
    if (typeof menu === 'boolean') this.contextMenuEnabled = menu;
  }

  private async read(cmd: string): Promise<unknown> {
    try {
      return await this.deps.invoke(cmd);
    } catch {
      return false;
    }
  }

  private async set(cmd: string, enabled: boolean): Promise<boolean> {
    try {
      await this.deps.invoke(cmd, { enabled });
      return true;
    } catch (error) {
      this.deps.showError(errorText(error));
      return false;
    }
  }
}

const ignore = () => {};
