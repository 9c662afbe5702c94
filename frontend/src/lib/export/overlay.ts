// The busy overlays' texts, in the order the overlays stand on the page.
import type { BusyFlag } from './actions';

export interface OverlayText {
  flag: BusyFlag;
  title: string;
  hint: string;
}

export const OVERLAY_TEXTS: readonly OverlayText[] = [
  { flag: 'pdf', title: '正在生成 PDF', hint: '分页排版中，请稍候…' },
  { flag: 'print', title: '正在准备打印', hint: '分页排版中，随后打开系统打印预览…' },
  { flag: 'word', title: '正在生成 Word', hint: '文档转换中，请稍候…' },
  { flag: 'image', title: '正在生成长图', hint: '逐段绘制中…' },
];

/** The long image's progress line: bands drawn of bands in all. */
export function bandProgressText(done: number, total: number): string {
  return total > 0 ? `已绘制 ${done} / ${total} 段` : '准备中…';
}

export const CANCEL_TEXT = '取消';
