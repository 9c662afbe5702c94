declare global {
  namespace App {}
  /** The application's configured version, fixed at build time. */
  const __NORVA_VERSION__: string;
  /** The configuration's default font stacks, fixed at build time. */
  const __NORVA_FONT_STACKS__: { sans: string[]; mono: string[] };
}
export {};
