// Emoji shortcodes (":smile:") replaced in the text of rendered Markdown. Names are
// case-sensitive; an unknown name stays as written.

export const EMOJI: Readonly<Record<string, string>> = {
  white_check_mark: '✅',
  heavy_check_mark: '✔️',
  x: '❌',
  warning: '⚠️',
  no_entry: '⛔',
  question: '❓',
  exclamation: '❗',
  information_source: 'ℹ️',
  construction: '🚧',
  hourglass: '⌛',
  rocket: '🚀',
  tada: '🎉',
  sparkles: '✨',
  star: '⭐',
  fire: '🔥',
  zap: '⚡',
  boom: '💥',
  '100': '💯',
  trophy: '🏆',
  gift: '🎁',
  art: '🎨',
  smile: '😄',
  grinning: '😀',
  joy: '😂',
  laughing: '😆',
  wink: '😉',
  heart_eyes: '😍',
  sunglasses: '😎',
  thinking: '🤔',
  cry: '😢',
  clap: '👏',
  pray: '🙏',
  wave: '👋',
  muscle: '💪',
  eyes: '👀',
  '+1': '👍',
  '-1': '👎',
  heart: '❤️',
  bulb: '💡',
  memo: '📝',
  pushpin: '📌',
  paperclip: '📎',
  scissors: '✂️',
  lock: '🔒',
  unlock: '🔓',
  key: '🔑',
  link: '🔗',
  mag: '🔍',
  gear: '⚙️',
  wrench: '🔧',
  package: '📦',
  bar_chart: '📊',
  chart_with_upwards_trend: '📈',
  file_folder: '📁',
  open_file_folder: '📂',
  page_facing_up: '📄',
  books: '📚',
  notebook: '📓',
  book: '📖',
  sunny: '☀️',
  moon: '🌙',
  cloud: '☁️',
  umbrella: '☔',
  snowflake: '❄️',
  coffee: '☕',
  cake: '🍰',
  musical_note: '🎵',
  arrow_right: '➡️',
  arrow_left: '⬅️',
  arrow_up: '⬆️',
  arrow_down: '⬇️',
  bug: '🐛',
  robot: '🤖',
  computer: '💻',
  globe_with_meridians: '🌐',
  satellite: '📡',
  calendar: '📅',
  alarm_clock: '⏰',
  mortar_board: '🎓',
};

const SHORTCODE = /:([a-z0-9_+-]+):/g;

/** Replaces every known shortcode in a text. */
export function replaceEmoji(text: string): string {
  if (!text.includes(':')) return text;
  return text.replace(SHORTCODE, (whole, name: string) => (Object.hasOwn(EMOJI, name) ? EMOJI[name] : whole));
}

// A shortcode's name and closing colon, read from just after an opening colon.
const NAME_AND_CLOSE = /([a-z0-9_+-]+):/y;

/** Whether a text holds a known shortcode anywhere, however the colons around it pair up. */
export function holdsKnownShortcode(text: string): boolean {
  for (let at = text.indexOf(':'); at >= 0; at = text.indexOf(':', at + 1)) {
    NAME_AND_CLOSE.lastIndex = at + 1;
    const name = NAME_AND_CLOSE.exec(text)?.[1];
    if (name !== undefined && Object.hasOwn(EMOJI, name)) return true;
  }
  return false;
}

/**
 * Whether the text tokens of a document may hold a known shortcode. Their text is a piece of
 * one of its lines, in which marked decodes numeric character references ("&#58;" is a
 * colon): a document holding neither a reference nor a known shortcode has none to replace.
 */
export function mayHoldShortcodes(source: string): boolean {
  return source.includes('&#') || holdsKnownShortcode(source);
}
