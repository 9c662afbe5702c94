// Text that a .docx part can hold. XML 1.0 has no form at all for the C0 control characters
// other than tab, line feed and carriage return, so a single one of them in a run makes
// Word refuse the whole file; a lone UTF-16 surrogate cannot be encoded as UTF-8 either.

const NOT_IN_XML = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g;
const SURROGATE = /[\uD800-\uDFFF]/;

/** `text` without the characters XML 1.0 cannot carry, each lone surrogate made U+FFFD. */
export function xmlSafeText(text: string): string {
  const clean = text.replace(NOT_IN_XML, '');
  return SURROGATE.test(clean) ? wellFormed(clean) : clean;
}

function wellFormed(text: string): string {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        out += text[i] + text[i + 1];
        i++;
      } else {
        out += '\uFFFD';
      }
    } else {
      out += unit >= 0xdc00 && unit <= 0xdfff ? '\uFFFD' : text[i];
    }
  }
  return out;
}
