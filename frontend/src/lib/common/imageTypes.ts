// The file extensions of the image types the page reads and writes.

const EXTENSIONS: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/bmp': 'bmp',
};

/** The file extension for an image type; png for anything unknown. */
export function extensionForType(type: string): string {
  return EXTENSIONS[type.toLowerCase()] ?? 'png';
}
