// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import Icon from './Icon.svelte';
import * as icons from './icons';

// The library's own component for an icon of the table.
async function libraryIcon(name: string): Promise<Component<{ size?: number }>> {
  return (await import(`@lucide/svelte/icons/${name}`)).default;
}

// The drawn element as its tag, its attributes in name order and its content.
function drawn(component: Component<any>, props: Record<string, unknown>) {
  const target = document.createElement('div');
  const app = mount(component, { target, props });
  flushSync();
  const svg = target.querySelector('svg');
  const result = svg && {
    tag: svg.tagName,
    attributes: [...svg.attributes].map((a) => `${a.name}=${a.value}`).sort(),
    content: svg.innerHTML.replace(/<!--[^>]*-->/g, ''),
  };
  unmount(app);
  return result;
}

// Every icon the page draws itself must be the icon library's own drawing, attribute for
// attribute, at each size in use: a newer library that changes an icon shows here.
describe('icons drawn without the library component', () => {
  const table = Object.entries(icons).filter((entry): entry is [string, icons.IconData] => typeof entry[1] === 'object');

  it.each(table.flatMap(([id, data]) => [13, 15, 16].map((size) => [id, size, data] as const)))('%s at %i px', async (_id, size, data) => {
    const ours = drawn(Icon, { icon: data, size });
    expect(ours?.content).not.toBe('');
    expect(ours).toEqual(drawn(await libraryIcon(data.name), { size }));
  });
});
