// `MenuTypeAhead`: which letter a menu row answers to, and the search for the next row that
// answers to a typed letter. Chinese labels answer to the letter of their first character's
// reading.

const LETTERS: Readonly<Record<string, string>> = {
  文: 'w', 编: 'b', 搜: 's', 视: 's', 批: 'p', 工: 'g', 导: 'd', 帮: 'b', 新: 'x', 打: 'd', 保: 'b',
  另: 'l', 收: 's', 关: 'g', 退: 't', 撤: 'c', 重: 'c', 剪: 'j', 复: 'f', 粘: 'z', 全: 'q', 行: 'x',
  分: 'f', 插: 'c', 查: 'c', 目: 'm', 大: 'd', 双: 's', 沉: 'c', 主: 'z', 状: 'z', 自: 'z', 回: 'h',
  上: 's', 下: 'x', 到: 'd', 跳: 't', 标: 'b', 高: 'g', 删: 's', 字: 'z', 紧: 'j', 宽: 'k', 最: 'z',
  快: 'k', 检: 'j', 反: 'f', 当: 'd', 其: 'q', 素: 's', 极: 'j', 玫: 'm', 翡: 'f', 荔: 'l', 锦: 'j',
  羊: 'y', 苔: 't', 熔: 'r', 墨: 'm', 深: 's', 暂: 'z', 清: 'q',
};

/** The letter a label answers to, or null. */
export function accelLetter(label: string): string | null {
  const first = [...label.trim()][0];
  if (first === undefined) return null;
  if (/^[A-Za-z0-9]$/.test(first)) return first.toLowerCase();
  return LETTERS[first] ?? null;
}

/**
 * The index of the next label answering to the key, looking after `current` and round again
 * (the current one last); -1 when none answers, or the key or the list is empty.
 */
export function findByLetter(labels: readonly string[], key: string, current: number): number {
  if (!key || labels.length === 0) return -1;
  const wanted = key.toLowerCase();
  for (let step = 1; step <= labels.length; step++) {
    const index = (((current + step) % labels.length) + labels.length) % labels.length;
    if (accelLetter(labels[index]) === wanted) return index;
  }
  return -1;
}
