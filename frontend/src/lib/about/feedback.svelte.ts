// The feedback form's state and its submission to the maker's feedback host. The typed
// values and the notice survive closing the dialog.

export type FeedbackType = 'bug' | 'feature' | 'other';
export const FEEDBACK_TYPES: readonly { value: FeedbackType; label: string }[] = [
  { value: 'bug', label: 'Bug' },
  { value: 'feature', label: '功能建议' },
  { value: 'other', label: '其他' },
];
export const FEEDBACK_OK = '反馈已提交，感谢您的支持！';
export const FEEDBACK_FAILED = '提交失败，请稍后重试';
export const NOTICE_MS = 3000;
/** A stalled server ends in the failure notice instead of leaving the form busy. */
export const FEEDBACK_TIMEOUT_MS = 15_000;

export interface FeedbackDeps {
  fetch(url: string, init: RequestInit): Promise<Response>;
  /** The feedback endpoint. */
  endpoint(): string;
  version(): string;
  platform(): string;
}

/** The feedback endpoint on the maker's second host. */
export function feedbackUrl(site: string): string {
  return `${site.replace(/\/+$/, '')}/api/feedback`;
}

export class FeedbackState {
  open = $state(false);
  type = $state<FeedbackType>('bug');
  description = $state('');
  contact = $state('');
  busy = $state(false);
  notice = $state<{ text: string; ok: boolean } | null>(null);
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly deps: FeedbackDeps;

  constructor(deps: FeedbackDeps) {
    this.deps = deps;
  }

  get canSubmit(): boolean {
    return !this.busy && this.description.trim() !== '';
  }

  async submitFeedback(): Promise<void> {
    if (!this.canSubmit) return;
    this.busy = true;
    this.setNotice(null);
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), FEEDBACK_TIMEOUT_MS);
    try {
      const answer = await this.deps.fetch(this.deps.endpoint(), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          type: this.type,
          description: this.description.trim(),
          contact: this.contact.trim(),
          version: this.deps.version(),
          os: this.deps.platform(),
        }),
        signal: abort.signal,
      });
      if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
      this.description = '';
      this.contact = '';
      this.setNotice({ text: FEEDBACK_OK, ok: true });
      this.noticeTimer = setTimeout(() => this.setNotice(null), NOTICE_MS);
    } catch {
      this.setNotice({ text: FEEDBACK_FAILED, ok: false });
    } finally {
      clearTimeout(timer);
      this.busy = false;
    }
  }

  private setNotice(notice: { text: string; ok: boolean } | null): void {
    if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    this.notice = notice;
  }
}
