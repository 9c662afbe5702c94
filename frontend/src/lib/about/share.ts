// The about dialog's share text and the notices of its copy button.

export function shareText(site: string): string {
  return `推荐一个 Windows 上的 Markdown 阅读器：Norva（岚卷）。阅读优先、编辑为辅，完全免费无广告，不到 5 MB 双击即开，文档不上传。官网 ${site}`;
}
export const SHARE_COPIED = '推荐语已复制，粘贴给朋友即可';
export const shareFailed = (site: string) => `复制失败，请手动复制官网地址 ${site}`;
