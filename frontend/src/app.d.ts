declare global {
  namespace App {}
  /** The application's configured version, fixed at build time. */
  const __NORVA_VERSION__: string;
}
export {};
