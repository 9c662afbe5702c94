// The Markdown text of an annotation export: a title, the time, then one section per record
// in the order of their anchor lines (text annotations carry none and count as line 0).

import { anchorLineOf, formatStamp, isRecordObject, repliesOf, strokeWidthOf, typeLabel, type AnyRecord } from './records';

/** The file name the save dialog proposes: the document's name without its extension, then "-批注.md". */
export function exportFileName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return `${dot > 0 ? fileName.slice(0, dot) : fileName}-批注.md`;
}

export function buildAnnotationExport(fileName: string, list: readonly AnyRecord[], now: number): string {
  const records = list.filter(isRecordObject);
  // Array.prototype.sort is stable.
  const sorted = [...records].sort((a, b) => anchorLineOf(a) - anchorLineOf(b));
  const lines = [`# 批注导出 — ${fileName}`, '', `> 导出于 ${formatStamp(now)}，共 ${sorted.length} 条`, ''];
  sorted.forEach((record, i) => {
    lines.push(`## ${i + 1}. ${typeLabel(record.type)} · 第 ${anchorLineOf(record) + 1} 行`, '');
    if (record.type === 'ink') lines.push(`手绘笔迹（${strokeWidthOf(record)}px）`);
    else lines.push(`> ${(typeof record.text === 'string' ? record.text : '').replace(/\r\n|\r|\n/g, ' ')}`);
    if (typeof record.note === 'string' && record.note !== '') lines.push('', `**笔记**：${record.note}`);
    const replies = repliesOf(record);
    if (replies.length > 0) {
      lines.push('', '**回复**：');
      for (const reply of replies) lines.push(`- ${typeof reply.text === 'string' ? reply.text : ''}`);
    }
    if (record.invalid === true) lines.push('', '> ⚠️ 原文已修改，该批注可能失效');
    lines.push('', '---', '');
  });
  return lines.join('\n');
}
