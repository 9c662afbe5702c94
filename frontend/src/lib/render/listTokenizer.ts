// The list rule of the renderer's lexer: marked's own list tokenizer, written so that an item
// of many lines costs time linear in its length. marked's loop asks at every lazy line whether
// the growing item text holds a line break and cuts the lines added since the last check out
// of it; both read the whole text, which the engine first copies into one piece, so an item of
// thousands of lines cost their square. Here the item's lines are counted and the unchecked
// ones kept apart. Lines without tabs skip the tab expansion (which gives them back as they
// are), and the test for a blank line at an item's end reads its end only. Everything else
// follows marked's steps one for one: the tokens are marked's.

import { Tokenizer, type Tokens } from 'marked';
import { compiledForm } from './compiledRules';
import { isStartAnchored, StickyRule } from './stickyRules';

type Rules = Tokenizer['rules'];
type OtherRules = Rules['other'];

/** Tabs expanded to spaces, tab stops every four columns counted from `indent`. */
function expandTabs(line: string, indent = 0): string {
  if (!line.includes('\t')) return line;
  let col = indent;
  let expanded = '';
  for (const char of line) {
    if (char === '\t') {
      const added = 4 - (col % 4);
      expanded += ' '.repeat(added);
      col += added;
    } else {
      expanded += char;
      col++;
    }
  }
  return expanded;
}

/** A line's leading blanks with their tabs expanded (the line itself when it has no tab). */
function leadingTabsExpanded(line: string, other: OtherRules, indent?: number): string {
  if (!line.includes('\t')) return line;
  return line.replace(other.leadingSpaceTab, (whitespace) => expandTabs(whitespace, indent));
}

/** The list item and block quote markers that open nested blocks at the start of a line, dropped. */
function skipNestedMarkers(line: string, hr: RegExp, rules: Rules): string {
  let block = line;
  let marker;
  while (!hr.test(block) && (marker = rules.other.nestedBlockMarker.exec(block))) {
    block = block.slice(marker[0].length);
  }
  return block;
}

/** Whether a text ends in two line breaks with only blanks after each (`/\n[ \t]*\n[ \t]*$/`), read from its end. */
export function endsWithBlankLine(text: string): boolean {
  let i = text.length - 1;
  for (let breaks = 0; breaks < 2; breaks++) {
    while (i >= 0 && (text.charCodeAt(i) === 32 || text.charCodeAt(i) === 9)) i--;
    if (i < 0 || text.charCodeAt(i) !== 10) return false;
    i--;
  }
  return true;
}

/** The first line of a text (all of it when it has no line break). */
function firstLine(text: string): string {
  const end = text.indexOf('\n');
  return end < 0 ? text : text.slice(0, end);
}

/**
 * Sticky copies of marked's item rules (one per bullet), which are tried on the rest of the
 * list at every item: the page's engine tried a start-anchored one at every position of that
 * rest before it failed or matched, so a list of thousands of items cost their square. Kept by
 * the rule set's maker of item rules (a function of the bullet alone) and the bullet: a
 * document has thousands of lists, and most share a bullet.
 */
const itemRules = new WeakMap<OtherRules['listItemRegex'], Map<string, RegExp>>();

function stickyItemRule(other: OtherRules, bull: string): RegExp {
  let byBullet = itemRules.get(other.listItemRegex);
  if (!byBullet) itemRules.set(other.listItemRegex, (byBullet = new Map()));
  let copy = byBullet.get(bull);
  if (!copy) {
    const rule = other.listItemRegex(bull);
    copy = isStartAnchored(rule) ? new StickyRule(rule.source, rule.flags + 'y') : rule;
    byBullet.set(bull, copy);
  }
  return copy;
}

/** The rules that tell where an item whose content starts at a column ends (marked makes them per item). */
interface ItemEndRules {
  nextBullet: RegExp;
  hr: RegExp;
  fencesBegin: RegExp;
  headingBegin: RegExp;
  htmlBegin: RegExp;
  blockquoteBegin: RegExp;
}

/**
 * The item end rules, made once per rule set, column and mode: marked makes six rules for
 * every item, and a document has tens of thousands of items in a few columns. None of them
 * is global or sticky, so sharing them changes no match; each is in the form the page's engine
 * compiles (`compiledForm`).
 */
const itemEndRules = new WeakMap<OtherRules, Map<string, ItemEndRules>>();

function itemEnds(other: OtherRules, indent: number, pedantic: boolean | undefined): ItemEndRules {
  let byIndent = itemEndRules.get(other);
  if (!byIndent) itemEndRules.set(other, (byIndent = new Map()));
  const key = `${pedantic ? 'pedantic ' : ''}${indent}`;
  let ends = byIndent.get(key);
  if (!ends) {
    ends = {
      nextBullet: compiledForm(other.nextBulletRegex(indent)),
      hr: compiledForm(other.hrRegex(indent)),
      fencesBegin: compiledForm(other.fencesBeginRegex(indent)),
      headingBegin: compiledForm(pedantic ? other.pedanticHeadingBeginRegex(indent) : other.headingBeginRegex(indent)),
      htmlBegin: compiledForm(other.htmlBeginRegex(indent)),
      blockquoteBegin: compiledForm(other.blockquoteBeginRegex(indent)),
    };
    byIndent.set(key, ends);
  }
  return ends;
}

/** marked's list tokenizer, in time linear in the list's length; called with the lexer's tokenizer as `this`. */
export function linearList(this: Tokenizer, src: string): Tokens.List | undefined {
  const rules = this.rules;
  const other = rules.other;
  const pedantic = this.options.pedantic;
  let cap = rules.block.list.exec(src);
  if (!cap) return undefined;
  // Inside a list item, paragraph lines are lexed as text tokens, so a list after one would
  // interrupt the paragraph. Only a non-empty list starting with a bullet or 1 can do that.
  if (!pedantic && this.lexer.state.lastToken?.type === 'text' && !other.listInterruptsParagraph.test(src)) return undefined;

  // src is only consumed from the front: every raw below is a slice of listSrc.
  const listSrc = src;
  const taken = () => listSrc.length - src.length;
  let bull = cap[1].trim();
  const isordered = bull.length > 1;

  const list: Tokens.List = {
    type: 'list',
    raw: '',
    ordered: isordered,
    start: isordered ? +bull.slice(0, -1) : '',
    loose: false,
    items: [],
  };

  bull = isordered ? `\\d{1,9}\\${bull.slice(-1)}` : `\\${bull}`;
  if (pedantic) bull = isordered ? bull : '[*+-]';

  const itemRegex = stickyItemRule(other, bull);
  let endsWithBlank = false;
  while (src) {
    let endEarly = false;
    let itemContents = '';
    if (!(cap = itemRegex.exec(src))) break;
    // A bullet that is really a thematic break ends the list.
    if (rules.block.hr.test(src)) break;

    const itemStart = taken();
    src = src.substring(cap[0].length);

    const first = firstLine(cap[2]);
    const bulletIndent = cap[1].length;
    let line = pedantic ? expandTabs(first, bulletIndent) : leadingTabsExpanded(first, other, bulletIndent);
    let nextLine = firstLine(src);
    let blankLine = !line.trim();

    let indent = 0;
    if (pedantic) {
      indent = 2;
      itemContents = line.trimStart();
    } else if (blankLine) {
      indent = bulletIndent + 1;
    } else {
      indent = line.search(other.nonSpaceChar);
      // An indented code block (more than 4 spaces) counts as an indent of 1.
      indent = indent > 4 ? 1 : indent;
      itemContents = line.slice(indent);
      // Later lines are checked against the item's content, without the spaces after the marker.
      line = itemContents;
      indent += bulletIndent;
    }
    // Whether a line was added to itemContents (whether it holds a line break).
    let multiline = false;
    // The lines of itemContents not yet checked for textCol.
    let unchecked: string[] = [itemContents];

    // Items begin with at most one blank line.
    if (blankLine && other.blankLine.test(nextLine)) {
      src = src.substring(nextLine.length + 1);
      endEarly = true;
    }

    if (!endEarly) {
      const ends = itemEnds(other, indent, pedantic);
      const nextBulletRegex = ends.nextBullet;
      const hrRegex = ends.hr;
      const fencesBeginRegex = ends.fencesBegin;
      const headingBeginRegex = ends.headingBegin;
      const htmlBeginRegex = ends.htmlBegin;
      const blockquoteBeginRegex = ends.blockquoteBegin;

      // A lazy line continues a paragraph, so it is not checked for the start of a block.
      let lineIsLazy = false;
      // The column of the paragraph text the item's last line surely continues; -1 if unsure, -2 after a fence or html block.
      let textCol = pedantic ? -2 : -1;
      // The indent that keeps a lazy setext underline after indented text in that paragraph.
      let textPad = 0;

      while (src) {
        const rawLine = firstLine(src);
        let nextLineWithoutTabs;
        nextLine = rawLine;

        // Re-align to follow CommonMark's nesting rules.
        if (pedantic) {
          nextLine = nextLine.replace(other.listReplaceNesting, '  ');
          nextLineWithoutTabs = nextLine;
        } else {
          nextLineWithoutTabs = leadingTabsExpanded(nextLine, other);
        }

        // The item ends where a fence, heading, html block, block quote, bullet or thematic break starts.
        if (fencesBeginRegex.test(nextLine)) break;
        if (headingBeginRegex.test(nextLine)) break;
        if (htmlBeginRegex.test(nextLine)) break;
        if (blockquoteBeginRegex.test(nextLine)) break;
        if (nextBulletRegex.test(nextLine)) break;
        if (hrRegex.test(nextLine)) break;

        if (nextLineWithoutTabs.search(other.nonSpaceChar) >= indent || !nextLine.trim()) {
          // Dedent if possible.
          const added = nextLineWithoutTabs.slice(indent);
          itemContents += '\n' + added;
          multiline = true;
          unchecked.push(added);
          lineIsLazy = false;
        } else {
          // Not enough indentation.
          if (blankLine) break;

          // Each line added since the last lazy line is checked once.
          if (textCol > -2 && unchecked.length > 0) {
            for (const added of unchecked) {
              const addedIndent = added.search(other.nonSpaceChar);
              // Indented code and plain text cannot interrupt a paragraph.
              if (textCol >= 0 && addedIndent >= 0 && (addedIndent >= textCol + 4 || !other.listTextInterrupt.test(added.slice(addedIndent)))) {
                continue;
              }
              textCol = -1;
              // Text after list item or block quote markers starts in a nested block.
              const block = added.includes('\t') ? added : skipNestedMarkers(added, hrRegex, rules);
              const blockIndent = block.search(other.nonSpaceChar);
              if (blockIndent < 0 || blockIndent > 3) continue;
              const text = block.slice(blockIndent);
              if (!other.listTextInterrupt.test(text)) {
                textCol = added.length - text.length;
                // A nested block's tokenizer handles the underline as its own lazy line.
                textPad = block === added ? textCol + 4 : 0;
              } else if ('`~<'.includes(text[0])) {
                // A fence or html block may hold every later line.
                textCol = -2;
                break;
              }
            }
            unchecked = [];
          }

          // The first line of an item always starts a block, which can be a nested list
          // item or block quote: look past their markers to the block a lazy line would
          // continue. Tabs are left alone, their width depends on the column they start at.
          let lastBlock = line;
          if (!pedantic && !multiline && !line.includes('\t')) {
            lastBlock = skipNestedMarkers(line, hrRegex, rules);
            // An empty list item or block quote.
            if (!lastBlock.trim()) break;
          }

          // A paragraph continues unless the last line was another kind of block.
          const indented = lastBlock.replace(other.tabCharGlobal, '    ').search(other.nonSpaceChar) >= 4;
          if (indented && textCol < 0) break;
          if (fencesBeginRegex.test(lastBlock)) break;
          if (headingBeginRegex.test(lastBlock)) break;
          if (htmlBeginRegex.test(lastBlock)) break;
          if (hrRegex.test(lastBlock)) break;
          if (!pedantic && !lineIsLazy) {
            // `line` is relative to the item's content, so a block on it may be indented up to
            // 3 spaces whatever the item's indent. A nested list item or block quote on it
            // holds a block a lazy line cannot continue either: check what follows the markers.
            const lastBlockLine = line.replace(other.nestedContainerMarkers, '');
            if (rules.block.fences.test(lastBlockLine) || rules.block.heading.test(lastBlockLine) || rules.block.hr.test(lastBlockLine)) break;
          }

          // A lazy continuation can look like a setext underline once the list's indentation
          // is removed: keep it in the paragraph.
          const setextContinuation =
            !pedantic && other.listSetextUnderline.test(nextLine) && (indented || (!nextLine.includes('\t') && rules.block.lheading.test(`${line}\n${nextLine}`)));
          // After indented paragraph text, it is indented past where a block could start.
          let continuation = setextContinuation ? ' '.repeat(indented ? textPad : 4) + nextLine.trimStart() : nextLine;
          const nestedItem = !pedantic && !lineIsLazy && nextLineWithoutTabs.startsWith('    ') ? rules.block.list.exec(line) : null;
          if (nestedItem?.[2]) {
            const markerWidth = nestedItem[1].length;
            const content = leadingTabsExpanded(nestedItem[2], other, markerWidth);
            const padding = content.search(other.nonSpaceChar);
            if (
              padding > 0 &&
              padding <= 4 &&
              !other.nestedBlockMarker.test(content.slice(padding)) &&
              nextLineWithoutTabs.search(other.nonSpaceChar) >= markerWidth + padding &&
              other.listInterruptsParagraph.test(nextLineWithoutTabs.slice(markerWidth + padding))
            ) {
              // Removing the nested item's indent must not turn lazy text into another list.
              continuation = `    ${nextLineWithoutTabs}`;
            }
          }
          itemContents += '\n' + continuation;
          multiline = true;
          unchecked = [];
          lineIsLazy = true;
        }

        blankLine = !nextLine.trim();
        src = src.substring(rawLine.length + 1);
        line = nextLineWithoutTabs.slice(indent);
      }
    }

    // The loops above added a line break the source may not have had; it can only end the
    // item that exhausts src, whose raw is trimmed below, and after which nothing reads endsWithBlank.
    const raw = listSrc.slice(itemStart, taken());

    if (!list.loose) {
      // The list is loose when the item before ended with a blank line.
      if (endsWithBlank) list.loose = true;
      else if (endsWithBlankLine(raw)) endsWithBlank = true;
    }

    list.items.push({
      type: 'list_item',
      raw,
      task: !!this.options.gfm && other.listIsTask.test(itemContents),
      loose: false,
      text: itemContents,
      tokens: [],
    });
  }

  // The newlines at the end of the last item are not its own.
  const lastItem = list.items.at(-1);
  if (!lastItem) return undefined;
  lastItem.raw = lastItem.raw.trimEnd();
  lastItem.text = lastItem.text.trimEnd();
  list.raw = listSrc.slice(0, taken()).trimEnd();

  // The items' own tokens, once the last item is trimmed; the list's looseness from their
  // spacers before the task checkboxes are placed. Where each item's inline queue entries
  // start, so that a checkbox is removed from its own text.
  const queueStarts: number[] = [];
  // blockTokens resets `top` when it finishes: it is restored for the tokens after this list.
  const top = this.lexer.state.top;
  for (const item of list.items) {
    this.lexer.state.top = false;
    queueStarts.push(this.lexer.inlineQueue.length);
    item.tokens = this.lexer.blockTokens(item.text, []);
    if (!list.loose) {
      const spacers = item.tokens.filter((t) => t.type === 'space');
      list.loose = spacers.length > 0 && spacers.some((t) => other.anyLine.test(t.raw));
    }
  }
  this.lexer.state.top = top;

  // The task checkboxes, placed for the list's final looseness.
  for (let i = 0; i < list.items.length; i++) {
    const item = list.items[i];
    const itemToken = item.tokens[0] as Tokens.Text | Tokens.Paragraph | undefined;
    if (item.task && (itemToken?.type === 'text' || itemToken?.type === 'paragraph')) {
      // The checkbox's source leaves the item's first token.
      item.text = item.text.replace(other.listReplaceTask, '');
      itemToken.raw = itemToken.raw.replace(other.listReplaceTask, '');
      itemToken.text = itemToken.text.replace(other.listReplaceTask, '');
      // The first token queued its text first, so its entry is found at once.
      const inlineQueue = this.lexer.inlineQueue;
      for (let j = queueStarts[i]; j < inlineQueue.length; j++) {
        if (inlineQueue[j].tokens === itemToken.tokens) {
          inlineQueue[j].src = inlineQueue[j].src.replace(other.listReplaceTask, '');
          break;
        }
      }

      const taskRaw = other.listTaskCheckbox.exec(item.raw);
      if (taskRaw) {
        const checkboxToken: Tokens.Checkbox = { type: 'checkbox', raw: taskRaw[0] + ' ', checked: taskRaw[0] !== '[ ]' };
        item.checked = checkboxToken.checked;
        if (list.loose) {
          const head = item.tokens[0];
          if (head && ['paragraph', 'text'].includes(head.type) && 'tokens' in head && head.tokens) {
            head.raw = checkboxToken.raw + head.raw;
            (head as Tokens.Text).text = checkboxToken.raw + (head as Tokens.Text).text;
            head.tokens.unshift(checkboxToken);
          } else {
            item.tokens.unshift({ type: 'paragraph', raw: checkboxToken.raw, text: checkboxToken.raw, tokens: [checkboxToken] });
          }
        } else {
          item.tokens.unshift(checkboxToken);
        }
      }
    } else if (item.task) {
      item.task = false;
    }
  }

  // A loose list's items are loose, and their text tokens paragraphs.
  if (list.loose) {
    for (const item of list.items) {
      item.loose = true;
      for (const token of item.tokens) if (token.type === 'text') (token as { type: string }).type = 'paragraph';
    }
  }
  return list;
}
