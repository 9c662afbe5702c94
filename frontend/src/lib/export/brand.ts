// The brand line of the exports: "由 Norva 排版 · " and the host of the maker's web address.

export const BRAND_PREFIX = '由 Norva 排版 · ';

/** The host name of the maker's address, without scheme, port or path. */
export function brandHost(site: string): string {
  try {
    return new URL(site).hostname;
  } catch {
    return site.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/[/:].*$/, '');
  }
}

/** The brand text with the maker's host. */
export function brandText(site: string): string {
  return BRAND_PREFIX + brandHost(site);
}
