// The inverse of convertFileSrc: the file path a local-file address names.
import { LOCAL_FILE_SCHEME } from './index';

// The host of the local-file scheme's web-address form (http(s)://asset.localhost/...).
export const LOCAL_FILE_WEB_HOST = 'asset.localhost';

const ADDRESS = /^([a-z][a-z0-9+.-]*):\/\/([^/?#]*)\/(.*)$/is;

// For the local-file scheme with any host, or an http(s) address on the local-file web
// host (scheme and host compared without regard to case): the rest after the host and "/",
// percent-decoded, without a leading "\\?\". Any other address, and a bad escape, give null.
export function assetUrlToPath(address: string): string | null {
  const parts = ADDRESS.exec(address);
  if (!parts) return null;
  const scheme = parts[1].toLowerCase();
  const host = parts[2].toLowerCase();
  const ownScheme = scheme === LOCAL_FILE_SCHEME;
  const webForm = (scheme === 'http' || scheme === 'https') && host === LOCAL_FILE_WEB_HOST;
  if (!ownScheme && !webForm) return null;
  let path: string;
  try {
    path = decodeURIComponent(parts[3]);
  } catch {
    return null;
  }
  return path.startsWith('\\\\?\\') ? path.slice(4) : path;
}
