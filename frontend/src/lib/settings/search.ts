// The settings dialog's categories and its search table: which rows and categories a search
// text leaves visible, and which category is shown as active.

import { INTEGRATION_ROWS } from '$lib/desktop/rows';
import { UPDATE_SETTINGS_ENTRIES } from '$lib/updates/settings';

export const SETTINGS_CATEGORIES = [
  { id: 'reading', label: '阅读设置' },
  { id: 'appearance', label: '外观配色' },
  { id: 'export', label: '导出设置' },
  { id: 'integration', label: '系统设置' },
  { id: 'toolbar', label: '按钮定制' },
  { id: 'shortcuts', label: '快捷按键' },
  { id: 'about', label: '关于软件' },
] as const;
export type CategoryId = (typeof SETTINGS_CATEGORIES)[number]['id'];

export interface SearchEntry {
  key: string;
  category: CategoryId;
  keywords: string;
}

const entry = (key: string, category: CategoryId, keywords: string): SearchEntry => ({ key, category, keywords });
const updateEntry = (key: string): SearchEntry => {
  const found = UPDATE_SETTINGS_ENTRIES.find((e) => e.key === key)!;
  return entry(found.key, found.cat as CategoryId, found.label);
};

/** One entry per searchable row, in pane order within each category. */
export const SEARCH_INDEX: readonly SearchEntry[] = [
  entry('fontSize', 'reading', '正文字号 字体大小'),
  entry('contentWidth', 'reading', '阅读宽度 栏宽'),
  entry('lineHeight', 'reading', '正文行距 行距 段距'),
  entry('txtIndent', 'reading', '首行缩进 缩进 纯文本 txt 段落'),
  entry('tocFontSize', 'reading', '大纲字号 目录字号 侧栏字号'),
  entry('fontFamilyBody', 'reading', '正文字体'),
  entry('fontFamilyMono', 'reading', '等宽字体 代码字体'),
  entry('autoScrollSpeed', 'reading', '滚动速度 自动滚动 提词器 速度'),
  entry('autoReloadExternal', 'reading', '外部变更 自动更新 自动重载 外部修改 同步 热重载'),
  entry('perDocPrefs', 'reading', '按文档记忆 阅读偏好 每篇文档 独立 字号 栏宽 行距 大纲字号'),
  entry('theme', 'appearance', '配色 主题 深色 Deep Black'),
  entry('embedImages', 'export', '导出 图片内嵌 base64 单文件 自包含'),
  entry('exportBrandMark', 'export', '导出 品牌标记 署名 水印 页脚 velloran'),
  entry('autoOpenAfterExport', 'export', '导出后自动打开'),
  entry('pngScale', 'export', '导出 长图 PNG 倍率 清晰度 缩放'),
  entry('pdfTableBreak', 'export', 'PDF 导出 长表格 跨页断行 分页'),
  entry('pdfRepeatHeader', 'export', 'PDF 导出 跨页重复表头 标题行'),
  entry('pdfH1PageBreak', 'export', 'PDF 导出 一级标题 大章节 另起一页'),
  entry('pdfH2PageBreak', 'export', 'PDF 导出 二级标题 另起一页'),
  entry('pdfH3PageBreak', 'export', 'PDF 导出 三级标题 另起一页'),
  ...INTEGRATION_ROWS.map((row) => entry(row.key, 'integration', row.searchLabel)),
  entry('sessionRestore', 'integration', '启动时恢复上次打开的标签'),
  entry('closeToTray', 'integration', '关闭窗口时最小化到托盘 后台 退出 关闭行为'),
  entry('autoSave', 'integration', '自动保存 每5秒 草稿 崩溃恢复 误关 定时'),
  updateEntry('autoDownloadUpdate'),
  entry('portableCheckUpdate', 'integration', '绿色版检查更新 便携版 更新检查'),
  entry('showWordCount', 'integration', '显示字数统计'),
  entry('cacheDir', 'integration', '技能包缓存目录 Mermaid LaTeX 下载位置'),
  entry('toolbarButtons', 'toolbar', '工具栏 按钮 自定义 显示 隐藏 排序 增删'),
  entry('toolbarReset', 'toolbar', '恢复默认 工具栏 重置'),
  entry('shortcutPanel', 'shortcuts', '快捷键 自定义 录制 改键 速查 总览 默认值'),
  updateEntry('version'),
  entry('deviceId', 'about', '设备编号'),
  entry('telemetry', 'about', '隐私 统计 匿名上报 设备编号'),
  entry('legacyCleanup', 'about', '旧版本残留清理'),
];

export interface SearchView {
  /** The keys left visible; null: every row is shown. */
  matches: ReadonlySet<string> | null;
  /** The line shown when nothing matched. */
  missText: string | null;
  /** The categories in the navigation and in the pane. */
  categories: CategoryId[];
  /** The category shown as active. */
  active: CategoryId;
}

const ALL = SETTINGS_CATEGORIES.map((c) => c.id);

/** What a search text leaves visible, with `chosen` the category the user picked last. */
export function searchView(text: string, chosen: CategoryId, index: readonly SearchEntry[] = SEARCH_INDEX): SearchView {
  const q = text.trim().toLowerCase();
  if (!q) return { matches: null, missText: null, categories: [...ALL], active: chosen };
  const found = index.filter((e) => e.keywords.toLowerCase().includes(q));
  if (found.length === 0) return { matches: null, missText: `未找到匹配「${text}」的设置项`, categories: [...ALL], active: chosen };
  const categories = ALL.filter((id) => found.some((e) => e.category === id));
  return {
    matches: new Set(found.map((e) => e.key)),
    missText: null,
    categories,
    active: categories.includes(chosen) ? chosen : categories[0],
  };
}

/** Whether a row with this key is shown. */
export function rowShown(view: SearchView, key: string): boolean {
  return view.matches === null || view.matches.has(key);
}

/**
 * The scroll-spy: the last category whose block top is at most 24 px below the pane's top
 * (`tops` are the blocks' offsets from the pane's top, in pane order).
 */
export function spyCategory(tops: readonly { id: CategoryId; top: number }[]): CategoryId | null {
  let current: CategoryId | null = null;
  for (const { id, top } of tops) if (top <= 24) current = id;
  return current;
}

/** The shortcut editor's groups in their two columns. */
export const SHORTCUT_GROUPS = [
  [
    { label: '文件', actions: ['save', 'print', 'closeTab'] },
    { label: '阅读', actions: ['outline', 'search', 'find', 'replace', 'navBack', 'navForward', 'autoScroll', 'immersive'] },
  ],
  [
    { label: '编辑', actions: ['edit', 'inlineEdit', 'insertImage'] },
    { label: '标注', actions: ['inkToggle'] },
    { label: '缩放', actions: ['fontUp', 'fontDown', 'lineHeightUp', 'lineHeightDown', 'widthUp', 'widthDown'] },
    { label: '界面', actions: ['settings'] },
  ],
] as const;
