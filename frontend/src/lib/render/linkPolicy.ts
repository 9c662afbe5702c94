// Which link targets and image sources a rendered document may keep. Anchors and relative
// paths stay; of the addresses with a scheme only web, mail, telephone and inline-image
// addresses stay; everything else (javascript:, file:, a drive path such as C:) is emptied.

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const ALLOWED = /^(?:https?:|mailto:|tel:|data:image\/)/i;

export function safeUrl(value: string | null | undefined): string {
  if (!value) return '';
  const trimmed = value.trim();
  if (trimmed.startsWith('#')) return trimmed;
  if (SCHEME.test(trimmed)) return ALLOWED.test(trimmed) ? value : '';
  return value;
}
