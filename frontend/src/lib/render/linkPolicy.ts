// Which link targets and image sources a rendered document may keep. Anchors and relative
// paths stay; of the addresses with a scheme only web, mail, telephone and inline-image
// addresses stay; everything else (javascript:, file:, a drive path such as C:) is emptied.
// The scheme is judged on the address as the engine's URL parser reads it, so that
// "\x01javascript:" or "java\tscript:" cannot pass for a relative path.

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const ALLOWED = /^(?:https?:|mailto:|tel:|data:image\/)/i;

/**
 * An address as the URL standard reads it before looking for a scheme: leading and trailing
 * C0 controls and spaces dropped, every tab, line feed and carriage return removed.
 * (A loop, not a pattern: a trailing-run pattern retried at every position is quadratic.)
 */
export function parsedAddress(value: string): string {
  let start = 0;
  let end = value.length;
  while (start < end && value.charCodeAt(start) <= 0x20) start++;
  while (end > start && value.charCodeAt(end - 1) <= 0x20) end--;
  const kept = value.slice(start, end);
  return /[\t\n\r]/.test(kept) ? kept.replace(/[\t\n\r]/g, '') : kept;
}

export function safeUrl(value: string | null | undefined): string {
  if (!value) return '';
  const address = parsedAddress(value);
  if (address.startsWith('#')) return address;
  if (SCHEME.test(address)) return ALLOWED.test(address) ? value : '';
  return value;
}
