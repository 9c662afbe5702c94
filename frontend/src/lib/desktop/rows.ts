// The two rows of the settings category "系统设置" that switch the shell integration, in
// their order: first rows of that category, each a label and a switch, no hint, never
// disabled. The settings dialog renders them with its usual switch row and puts each
// `search` entry into its search table.
import type { ShellIntegration } from './integration.svelte';

export const INTEGRATION_CATEGORY = 'integration';

export interface IntegrationRow {
  /** The search table's key. */
  key: 'fileAssociation' | 'shellContextMenu';
  label: string;
  /** The text the settings search matches (lower-cased) against the query. */
  searchLabel: string;
  /** Whether the switch shows on. */
  on: (integration: ShellIntegration) => boolean;
  /** A click on the switch. */
  toggle: (integration: ShellIntegration) => Promise<void>;
}

export const INTEGRATION_ROWS: readonly IntegrationRow[] = [
  {
    key: 'fileAssociation',
    label: '设为 .md 默认打开方式',
    searchLabel: '设为 .md 默认打开方式 文件关联',
    on: (s) => s.fileAssociated,
    toggle: (s) => s.toggleFileAssociation(),
  },
  {
    key: 'shellContextMenu',
    label: '右键菜单「用 Norva 打开」',
    searchLabel: '右键菜单 用 Norva 打开',
    on: (s) => s.contextMenuEnabled,
    toggle: (s) => s.toggleContextMenu(),
  },
];
