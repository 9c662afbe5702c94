// The about dialog and the feedback form of a window: their open flags, the Help menu's and
// the toolbar's openers, and the about dialog's share button.
import * as native from '$lib/native';
import type { Shell } from '$lib/shell/shell.svelte';
import { recordUsageEvent } from '$lib/usage';
import { feedbackUrl, FeedbackState } from './feedback.svelte';
import { SHARE_COPIED, shareFailed, shareText } from './share';

export class AboutState {
  open = $state(false);

  constructor(private readonly shell: Shell) {}

  close(): void {
    this.open = false;
  }

  /** "推荐给朋友": the share text to the clipboard, a notice, and the usage event. */
  async share(): Promise<void> {
    const site = native.makerSite();
    const text = shareText(site);
    try {
      if (this.shell.slots.writeClipboard) await this.shell.slots.writeClipboard(text);
      else await navigator.clipboard.writeText(text);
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
}

export function attachAbout(shell: Shell): AboutAttachment {
  const about = new AboutState(shell);
  const feedback = new FeedbackState({
    fetch: (url, init) => fetch(url, init),
    endpoint: () => feedbackUrl(native.sites()?.feedback ?? ''),
    version: () => shell.version,
    platform: () => navigator.platform,
  });
  shell.slots.openAbout = () => (about.open = true);
  shell.slots.openFeedback = () => (feedback.open = true);
  return { about, feedback };
}
