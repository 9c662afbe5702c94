// The about dialog and the feedback form of a window: their open flags, the Help menu's and
// the toolbar's openers, and the about dialog's share button.
import * as native from '$lib/native';
import type { CommandMap } from '$lib/menus/commandMap';
import type { Shell } from '$lib/shell/shell.svelte';
import { recordUsageEvent } from '$lib/usage';
import { feedbackUrl, FeedbackState } from './feedback.svelte';
import { SHARE_COPIED, shareFailed, shareText } from './share';

export class AboutState {
  open = $state(false);

  /** `writeClipboard`: the window's one clipboard writer. */
  constructor(
    private readonly shell: Shell,
    private readonly writeClipboard: (text: string) => Promise<unknown>,
  ) {}

  close(): void {
    this.open = false;
  }

  /** "推荐给朋友": the share text to the clipboard, a notice, and the usage event. */
  async share(): Promise<void> {
    const site = native.makerSite();
    const text = shareText(site);
    try {
      await this.writeClipboard(text);
    } catch {
      this.shell.notice.show(shareFailed(site));
      return;
    }
    this.shell.notice.show(SHARE_COPIED);
    recordUsageEvent('share_click', 'about');
  }
}

export interface AboutAttachment {
  about: AboutState;
  feedback: FeedbackState;
  commands: Pick<CommandMap, 'openAbout' | 'openFeedback'>;
}

export function attachAbout(shell: Shell, writeClipboard: (text: string) => Promise<unknown>): AboutAttachment {
  const about = new AboutState(shell, writeClipboard);
  const feedback = new FeedbackState({
    fetch: (url, init) => fetch(url, init),
    endpoint: () => feedbackUrl(native.sites()?.feedback ?? ''),
    version: () => shell.version,
    platform: () => navigator.platform,
  });
  return {
    about,
    feedback,
    commands: {
      openAbout: () => (about.open = true),
      openFeedback: () => (feedback.open = true),
    },
  };
}
