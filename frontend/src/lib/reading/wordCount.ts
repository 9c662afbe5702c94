// Word count of a document's source text, shown in the status bar.

export interface WordCount {
  /** Characters U+4E00 to U+9FFF. */
  cjk: number;
  /** Runs of ASCII letters. */
  words: number;
}

export function countWords(text: string): WordCount {
  let cjk = 0;
  let words = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const letter = (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
    if (letter) {
      if (!inWord) words++;
      inWord = true;
      continue;
    }
    inWord = false;
    if (c >= 0x4e00 && c <= 0x9fff) cjk++;
  }
  return { cjk, words };
}

const grouping = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

export function formatWordCount(count: WordCount): string {
  const cjk = Math.trunc(count.cjk);
  const words = Math.trunc(count.words);
  if (cjk === 0 && words === 0) return '0 中文字符';
  return `${grouping.format(cjk)} 中文字符 · ${grouping.format(words)} 英文单词`;
}
