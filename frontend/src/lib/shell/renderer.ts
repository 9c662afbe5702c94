// The shell's door to the renderer module: what the tabs need from it.
export { isPlainTextPath, markdownNameFor, renderForKind, renderReady, samePath } from '$lib/render';
