// The diagram editor panel's element builders: an element with its class, text and title, and a
// button that does nothing while its control group is disabled.

export function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls = '', text = '', title = ''): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text) e.textContent = text;
  if (title) e.title = title;
  return e;
}

export function button(parent: HTMLElement, text: string, title: string, run: () => void, cls = ''): HTMLButtonElement {
  const b = el('button', cls, text, title);
  b.type = 'button';
  b.addEventListener('click', () => {
    if (!b.closest('.drawio-group.disabled')) run();
  });
  parent.append(b);
  return b;
}
