// Word count of a document's source text, shown in the status bar.

import { nextTask } from '$lib/tasks/next';

export interface WordCount {
  /** Characters U+4E00 to U+9FFF. */
  cjk: number;
  /** Runs of ASCII letters. */
  words: number;
}

export function countWords(text: string): WordCount {
  const { cjk, words } = countWordsIn(text, 0, text.length, { cjk: 0, words: 0, inWord: false });
  return { cjk, words };
}

/** A count under way: the counts so far and whether the last character counted was a letter. */
interface Counting extends WordCount {
  inWord: boolean;
}

/** Counts `text` from `from` to `to` on from `counting` (changed and returned). */
function countWordsIn(text: string, from: number, to: number, counting: Counting): Counting {
  let { cjk, words, inWord } = counting;
  for (let i = from; i < to; i++) {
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
  return Object.assign(counting, { cjk, words, inWord });
}

/** Texts from this many characters on are counted in slices (a 5 MB text takes 15–70 ms whole). */
export const SLICED_FROM = 256 * 1024;

/**
 * Counts a long text `slice` characters at a time, handing the page back (`pause`) once a task
 * has run `budgetMs`; null when it stopped because the count was no longer `wanted`. With
 * `begin`, the first slice waits for it (the task that asks for the count goes on first).
 */
export async function countWordsInSlices(
  text: string,
  {
    slice = 64 * 1024,
    budgetMs = 8,
    wanted = () => true,
    pause = nextTask,
    now = () => performance.now(),
    begin,
  }: { slice?: number; budgetMs?: number; wanted?: () => boolean; pause?: () => Promise<void>; now?: () => number; begin?: () => Promise<void> } = {},
): Promise<WordCount | null> {
  if (begin) {
    await begin();
    if (!wanted()) return null;
  }
  const counting: Counting = { cjk: 0, words: 0, inWord: false };
  let since = now();
  for (let at = 0; at < text.length; at += slice) {
    if (now() - since > budgetMs) {
      await pause();
      if (!wanted()) return null;
      since = now();
    }
    countWordsIn(text, at, Math.min(at + slice, text.length), counting);
  }
  return { cjk: counting.cjk, words: counting.words };
}

/**
 * The counts of long texts, one for each holder (a tab): the count of the text it last showed
 * is kept, so that showing the holder again shows its count at once, not after counting the
 * same text again in tasks that fall between the frames of the switch.
 */
export class HeldCounts<K extends object> {
  private readonly counts = new WeakMap<K, { text: string; revision?: number; count: WordCount }>();

  /** The holder's last count (of `text`, or of its text before while `text` is counted); null when none. */
  shown(holder: K): WordCount | null {
    return this.counts.get(holder)?.count ?? null;
  }

  /**
   * Counts `text` for the holder in slices, unless it is what was counted last; true once the
   * count changed. `revision` names the holder's text (it changes with every write of it): a
   * text of the revision counted last is that text, and is not compared with it (two long
   * texts are compared character by character: milliseconds at 5 MB, in the task that shows
   * the holder again).
   */
  async count(holder: K, text: string, options: Parameters<typeof countWordsInSlices>[1] & { revision?: number } = {}): Promise<boolean> {
    const held = this.counts.get(holder);
    if (held && options.revision !== undefined && held.revision === options.revision) return false;
    if (held?.text === text) {
      held.revision = options.revision;
      return false;
    }
    const count = await countWordsInSlices(text, options);
    if (!count) return false;
    this.counts.set(holder, { text, revision: options.revision, count });
    return true;
  }
}

const grouping = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

export function formatWordCount(count: WordCount): string {
  const cjk = Math.trunc(count.cjk);
  const words = Math.trunc(count.words);
  if (cjk === 0 && words === 0) return '0 中文字符';
  return `${grouping.format(cjk)} 中文字符 · ${grouping.format(words)} 英文单词`;
}
