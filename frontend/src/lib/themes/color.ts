// Colour arithmetic on the palette's texts: six-digit hex parsing, WCAG 2 relative luminance
// and contrast, channel mixing, and the colour picker's conversions.

export type Rgb = [number, number, number];

const HEX6 = /^#?([0-9a-f]{6})$/i;

/** The three channels of a six-digit hex colour ("#" optional, blanks around allowed), else null. */
export function parseHex6(colour: unknown): Rgb | null {
  if (typeof colour !== 'string') return null;
  const match = HEX6.exec(colour.trim());
  if (!match) return null;
  const n = parseInt(match[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** "#" and six upper-case hex digits. */
export function toHexUpper([r, g, b]: Rgb): string {
  return '#' + [r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('').toUpperCase();
}

function linear(channel: number): number {
  const c = channel / 255;
  // The 0.03928 threshold of WCAG 2.0, kept on purpose (not sRGB's 0.04045).
  return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
}

function luminanceOf([r, g, b]: Rgb): number {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** WCAG 2 relative luminance of a six-digit hex colour; any other text gives 0. */
export function relativeLuminance(colour: unknown): number {
  const rgb = parseHex6(colour);
  return rgb ? luminanceOf(rgb) : 0;
}

/** WCAG 2 contrast ratio of two colours (six-digit hex; anything else has luminance 0), the lighter first. */
export function contrastRatio(a: Rgb | string, b: Rgb | string): number {
  const la = typeof a === 'string' ? relativeLuminance(a) : luminanceOf(a);
  const lb = typeof b === 'string' ? relativeLuminance(b) : luminanceOf(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** Each channel moved `weight` of the way from `from` toward `to`, rounded. */
export function mixRgb(from: Rgb, to: Rgb, weight: number): Rgb {
  return from.map((c, i) => Math.round(c * (1 - weight) + to[i] * weight)) as Rgb;
}

const RGB_FUNCTION = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([^)]*?)\s*)?\)$/i;

/**
 * The picker's value for a stored colour: "#" and six lower-case hex digits for rgb() and
 * rgba() (channels rounded) and for hex; any other text unchanged.
 */
export function pickerValue(stored: string): string {
  const match = RGB_FUNCTION.exec(stored.trim());
  if (match) {
    return '#' + [match[1], match[2], match[3]].map((c) => Math.min(255, Math.round(Number(c))).toString(16).padStart(2, '0')).join('');
  }
  return stored;
}

/**
 * The stored value after picking `picked` ("#rrggbb"): the picked hex, except that a current
 * rgb()/rgba() value with an alpha keeps that alpha text, so translucent colours stay so.
 */
export function pickedColour(current: string, picked: string): string {
  const match = RGB_FUNCTION.exec(current.trim());
  const rgb = parseHex6(picked);
  if (match && match[4] !== undefined && match[4] !== '' && rgb) {
    return `rgba(${rgb[0]}, ${rgb[1]}, ${rgb[2]}, ${match[4]})`;
  }
  return picked;
}

/** Whether a text field's value is accepted as a colour: "#" and six hex digits after trimming. */
export function isTypedHex(text: string): boolean {
  return /^#[0-9a-f]{6}$/i.test(text.trim());
}
