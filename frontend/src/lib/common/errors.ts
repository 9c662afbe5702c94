// The text shown for a failure: native commands reject with a plain message string, page code
// throws Error objects; both show their message alone, never an "Error: " prefix.

/** The message of a rejection or a thrown value, for showing to the user. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
