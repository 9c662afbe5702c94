// The window's native parts follow the shell: the window title (and the page's document title)
// the active tab's, and the native menu bar hidden, since the page draws its own (the body's
// "immersive" class hides that one too in immersive mode).
import * as native from '$lib/native';
import type { Shell } from './shell.svelte';

const ignore = () => {};

/** Call while the page is created: the effects live as long as the page. */
export function followWindowChrome(shell: Shell): void {
  $effect(() => {
    const title = shell.title;
    document.title = title;
    if (native.isNative()) native.currentWindow.setTitle(title).catch(ignore);
  });
  $effect(() => {
    const show = !shell.immersive;
    document.body.classList.toggle('immersive', shell.immersive);
    if (native.isNative()) native.invoke('toggle_immersive_menu', { show }).catch(ignore);
  });
}
