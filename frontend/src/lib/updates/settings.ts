// The update rows of the settings dialog, as its search table knows them.
export interface SettingsEntry {
  cat: string;
  key: string;
  label: string;
}

export const UPDATE_SETTINGS_ENTRIES: readonly SettingsEntry[] = [
  { cat: 'about', key: 'version', label: '版本号 检查更新 升级' },
  { cat: 'integration', key: 'autoDownloadUpdate', label: '自动下载更新 后台下载 升级 更新提示' },
];

/** The settings check button's text. */
export function settingsCheckLabel(check: { busy: boolean; upToDate: boolean }): string {
  return check.busy ? '检查中…' : check.upToDate ? '已是最新 ✓' : '检查更新';
}
