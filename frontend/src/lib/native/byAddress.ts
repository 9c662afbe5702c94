// A local file the native side admitted is loaded through the local-file scheme: the response
// arrives in pieces and each is decoded in its own task, so a document of megabytes never
// stops the page for long (a reply holding the same text is taken in as one long task).

export interface LoadedText {
  text: string;
  /** The bytes the text was decoded from, in the pieces they came in. */
  bytes: Uint8Array[];
}

/**
 * Reads a response body as strict UTF-8, a byte-order mark kept (as a read by command keeps
 * it); throws on a failed response or bytes that are not UTF-8.
 */
export async function readUtf8(response: Response): Promise<LoadedText> {
  if (!response.ok || !response.body) throw new Error(`the file could not be loaded (${response.status})`);
  const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  const reader = response.body.getReader();
  const texts: string[] = [];
  const chunks: Uint8Array[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    texts.push(decoder.decode(value, { stream: true }));
    chunks.push(value);
  }
  texts.push(decoder.decode());
  const text = texts.join('');
  // The whole text is taken up by the caller in a task of its own.
  await new Promise((resolve) => setTimeout(resolve, 0));
  return { text, bytes: chunks };
}
