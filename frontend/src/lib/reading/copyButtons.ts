// Copy buttons on the code blocks of a rendered document.

import { NESTING_REST_CLASS, restSourceText } from '$lib/render/markdownSyntax';
import { liftAppPart } from './appParts';

export const COPY_FEEDBACK_MS = 1500;

export async function copyCodeOf(pre: Element, button: HTMLElement, writeText: (text: string) => Promise<void>): Promise<void> {
  const code = pre.querySelector('code');
  if (!code) return;
  // The source under a nesting notice shows its spaces as no-break spaces; it copies as written.
  const shown = code.textContent ?? '';
  try {
    await writeText(pre.classList.contains(NESTING_REST_CLASS) ? restSourceText(shown) : shown);
  } catch {
    button.textContent = '复制失败';
    return;
  }
  button.textContent = '已复制';
  button.classList.add('copied');
  setTimeout(() => {
    button.textContent = '复制';
    button.classList.remove('copied');
  }, COPY_FEEDBACK_MS);
}

/** Gives every `pre` of the container one copy button; running it again adds none. */
export function addCopyButtons(container: { querySelectorAll(selector: 'pre'): ArrayLike<Element> } | null | undefined, writeText: (text: string) => Promise<void>): void {
  if (!container) return;
  for (const pre of Array.from(container.querySelectorAll('pre'))) {
    if (pre.querySelector(':scope > button.copy-btn')) continue;
    pre.classList.add('code-block');
    const button = pre.ownerDocument.createElement('button');
    button.type = 'button';
    button.className = 'copy-btn';
    button.textContent = '复制';
    button.addEventListener('click', (event) => {
      event.preventDefault();
      event.stopPropagation();
      void copyCodeOf(pre, button, writeText);
    });
    pre.appendChild(button);
    liftAppPart(pre);
  }
}
