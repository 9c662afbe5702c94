// What the detection of an older installation reports, and how the clean-up prompt names it.

/** The six findings of `detect_legacy_install`, in the order the native side sends them. */
export interface LegacyInstallState {
  install_dir: boolean;
  start_menu_lnk: boolean;
  desktop_lnk: boolean;
  uninstall_reg: boolean;
  user_dir: boolean;
  user_lnk: boolean;
}

/** The findings' labels in the fixed order of the prompt's list. */
export const LEFTOVER_LABELS: readonly [keyof LegacyInstallState, string][] = [
  ['install_dir', '旧安装目录'],
  ['start_menu_lnk', '开始菜单快捷方式'],
  ['desktop_lnk', '桌面快捷方式'],
  ['uninstall_reg', '卸载注册项'],
  ['user_dir', '旧用户安装目录'],
  ['user_lnk', '用户快捷方式'],
];

/** The labels of the true findings joined by "、"; empty without a detection result. */
export function leftoverListText(state: LegacyInstallState | null): string {
  if (!state) return '';
  return LEFTOVER_LABELS.filter(([key]) => state[key] === true)
    .map(([, label]) => label)
    .join('、');
}

/** A detection result exists and at least one finding is true. */
export function leftoversFound(state: LegacyInstallState | null): boolean {
  return state !== null && LEFTOVER_LABELS.some(([key]) => state[key] === true);
}

/** The reply of `detect_legacy_install` as a detection result; none for anything else. */
export function asLegacyInstallState(reply: unknown): LegacyInstallState | null {
  if (typeof reply !== 'object' || reply === null) return null;
  const record = reply as Record<string, unknown>;
  const state = {} as LegacyInstallState;
  for (const [key] of LEFTOVER_LABELS) state[key] = record[key] === true;
  return state;
}

export type PromptState = 'idle' | 'prompt' | 'migrating' | 'done' | 'error';

export type PromptEvent =
  | 'leftoversAtStart' // start-up detection found leftovers, not migrated before
  | 'entry' // the about or settings entry
  | 'cleanNow' // "立即清理"
  | 'retry' // "重试"
  | 'later' // "稍后清理"
  | 'confirm' // "确定"
  | 'backdrop' // a click on the dimmed backdrop
  | 'succeeded'
  | 'failed';

/** The prompt's next state; the same state when the event does nothing there. */
export function nextPromptState(from: PromptState, event: PromptEvent): PromptState {
  switch (event) {
    case 'leftoversAtStart':
      return from === 'idle' ? 'prompt' : from;
    case 'entry':
      // A running clean-up keeps its view; any other state shows the prompt.
      return from === 'migrating' ? from : 'prompt';
    case 'cleanNow':
      return from === 'prompt' ? 'migrating' : from;
    case 'retry':
      return from === 'error' ? 'migrating' : from;
    case 'later':
      return from === 'prompt' || from === 'error' ? 'idle' : from;
    case 'confirm':
      return from === 'done' ? 'idle' : from;
    case 'backdrop':
      return from === 'migrating' ? from : 'idle';
    case 'succeeded':
      return from === 'migrating' ? 'done' : from;
    case 'failed':
      return from === 'migrating' ? 'error' : from;
  }
}

/** The error view's text: the message, or the fallback when it is empty. */
export function errorViewText(message: string): string {
  return message || '清理失败，请稍后重试。';
}

