// The diagram engine's configuration from the application palette: a node fill mixed from the
// background and the accent, and a node text colour moved until it reads on that fill.

import { contrastRatio, mixRgb, parseHex6, relativeLuminance, toHexUpper, type Rgb } from '$lib/themes/color';
import type { Palette } from '$lib/themes/palette';

export const MERMAID_FONT_FAMILY = "'Inter', 'PingFang SC', 'Microsoft YaHei', sans-serif";
const MIN_CONTRAST = 4.5;
const MAX_STEPS = 32;
const STEP = 0.12;

/** `bg` mixed with 12 % of `accent`, upper-case hex; `bg` unchanged when either is not six-digit hex. */
export function primaryFill(bg: string, accent: string): string {
  const a = parseHex6(bg);
  const b = parseHex6(accent);
  if (!a || !b) return bg;
  return toHexUpper(mixRgb(a, b, STEP));
}

/**
 * The text colour moved 12 % toward black (on a light fill) or white (on a dark fill) per step
 * until its contrast with the fill reaches 4.5, at most 32 steps; a text that is not six-digit
 * hex comes back unchanged.
 */
export function readableText(text: string, fill: string): string {
  let rgb = parseHex6(text);
  if (!rgb) return text;
  const target: Rgb = relativeLuminance(fill) > 0.4 ? [0, 0, 0] : [255, 255, 255];
  for (let step = 0; step < MAX_STEPS && contrastRatio(rgb, fill) < MIN_CONTRAST; step++) rgb = mixRgb(rgb, target, STEP);
  return toHexUpper(rgb);
}

export interface MermaidConfig {
  startOnLoad: false;
  securityLevel: 'strict';
  theme: 'base';
  themeVariables: Record<string, string>;
}

/** The configuration handed to the engine's `initialize` for a palette. */
export function mermaidThemeConfig(palette: Palette): MermaidConfig {
  const primary = primaryFill(palette.bg, palette.accent);
  const nodeText = readableText(palette.text, primary);
  return {
    startOnLoad: false,
    securityLevel: 'strict',
    theme: 'base',
    themeVariables: {
      background: palette.bg,
      primaryColor: primary,
      mainBkg: primary,
      primaryTextColor: nodeText,
      textColor: nodeText,
      nodeTextColor: nodeText,
      primaryBorderColor: palette.accent,
      nodeBorder: palette.accent,
      lineColor: palette.muted,
      secondaryColor: palette.codeBg,
      tertiaryColor: palette.blockquoteBg,
      clusterBkg: palette.blockquoteBg,
      clusterBorder: palette.tableBorder,
      titleColor: palette.heading,
      edgeLabelBackground: palette.bg,
      fontFamily: MERMAID_FONT_FAMILY,
      fontSize: '14px',
    },
  };
}
