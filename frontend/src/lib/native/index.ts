// The front end's only door to the native side: commands, events, the current window,
// dialogs, the application version and local-file addresses. Nothing else in the front end
// touches window.webkit or the injected internals.

import { readUtf8, type LoadedText } from './byAddress';
import { readJson, readReply } from './reply';

export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}
export type UnlistenFn = () => void;

/** The web addresses of the configuration (with the test overrides of automated runs). */
export interface Sites {
  maker: string;
  /** The maker's second host, where the feedback form posts. */
  feedback?: string;
  mermaidMirrors: string[];
  mermaidVersion: string;
}

/** Font families in order, CSS's generic families among them. */
export interface FontStacks {
  sans: readonly string[];
  mono: readonly string[];
}

interface Internals {
  label: string;
  sites?: Sites;
  invokeKey: string;
  automation: boolean;
  /** The running executable's file name. */
  programName?: string;
  /** Window "main": the files named on the command line, absolute, in order. */
  initialFiles?: string[];
  /** The default font stacks without the families this system lacks. */
  fontStacks?: FontStacks;
  /** Resolves with the reply's JSON text (see reply.ts). */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The handler gets the payload as JSON text. */
  addListener(event: string, handler: (e: NativeEvent) => void): number;
  removeListener(event: string, id: number): void;
  addCloseHook(hook: (e: { preventDefault(): void }) => unknown): () => void;
  /** The handler gets each message as JSON text. */
  openChannel?(handler: (message: unknown) => void): number;
  closeChannel?(id: number): void;
}

function internals(): Internals | undefined {
  return (globalThis as unknown as { __NORVA_INTERNALS__?: Internals }).__NORVA_INTERNALS__;
}

/** Whether the page runs inside the app (false in a plain browser or under unit tests). */
export function isNative(): boolean {
  return internals() !== undefined;
}

/**
 * A native command call as every feature receives it (`invoke` below, or a test's fake from
 * `fakeInvoke`): the reply's type is the caller's to name.
 */
export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

/**
 * Calls a native command with named arguments. Resolves with its JSON reply; rejects with
 * the command's message text (a string), which the page shows unchanged.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = internals();
  if (!bridge) throw `native bridge unavailable: ${cmd}`;
  const outcome = readReply(await bridge.invoke(cmd, args));
  if (!outcome.ok) throw outcome.message;
  return outcome.value as T;
}

/** Listens to a native event; returns the function that stops listening. */
export async function listen<T = unknown>(event: string, handler: (e: NativeEvent<T>) => void): Promise<UnlistenFn> {
  const bridge = internals();
  if (!bridge) return () => {};
  await bridge.invoke('plugin:event|listen', { event });
  const id = bridge.addListener(event, (e) => handler({ event: e.event, payload: readJson(e.payload) as T }));
  return () => bridge.removeListener(event, id);
}

/** Sends an event to every window. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the window with this label only. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });
}

/** The configured web addresses, or null outside the app. */
export function sites(): Sites | null {
  return internals()?.sites ?? null;
}

/** The running program's file name ("norva" outside the app). */
export function programName(): string {
  return internals()?.programName || 'norva';
}

/**
 * The files named on the command line, known synchronously in window "main" (empty when there
 * are none); undefined where the bridge does not say (the page then asks `get_initial_file`).
 */
export function initialFiles(): string[] | undefined {
  const given = internals()?.initialFiles;
  return Array.isArray(given) ? given.filter((path): path is string => typeof path === 'string' && path !== '') : undefined;
}

/**
 * The default font stacks as the native side cut them down to the families this system has,
 * or undefined where it does not say.
 */
export function installedFontStacks(): FontStacks | undefined {
  const given = internals()?.fontStacks;
  const families = (list: unknown) =>
    Array.isArray(list) && list.every((family) => typeof family === 'string') ? (list as string[]) : undefined;
  const sans = families(given?.sans);
  const mono = families(given?.mono);
  return sans && mono ? { sans, mono } : undefined;
}

/**
 * Notes a step of the window's start in the native start-up log, with the time the native side
 * receives it; only automated runs send it (the native side writes it only when a log is named).
 * With `painted`, the step is noted once the two frames after this call have run.
 */
export function markStartup(step: string, { painted = false } = {}): void {
  if (!internals()?.automation) return;
  const send = () => void invoke('plugin:test|startup_mark', { step }).catch(() => {});
  if (painted) requestAnimationFrame(() => requestAnimationFrame(send));
  else send();
}

/** The label of the window this page runs in, known synchronously from the start. */
export function currentWindowLabel(): string {
  return internals()?.label ?? 'main';
}

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}

const windowCall = <T = void>(op: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:window|${op}`, args);

/** Operations on the window this page runs in. */
export const currentWindow = {
  get label(): string {
    return currentWindowLabel();
  },
  title: () => windowCall<string>('title'),
  setTitle: (title: string) => windowCall('set_title', { value: title }),
  minimize: () => windowCall('minimize'),
  maximize: () => windowCall('maximize'),
  unmaximize: () => windowCall('unmaximize'),
  toggleMaximize: () => windowCall('internal_toggle_maximize'),
  isMaximized: () => windowCall<boolean>('is_maximized'),
  isMinimized: () => windowCall<boolean>('is_minimized'),
  startDragging: () => windowCall('start_dragging'),
  /** Asks to close: the close-request hooks run first and may prevent it. */
  close: () => windowCall('close'),
  /** Closes at once, without the close-request hooks. */
  destroy: () => windowCall('destroy'),
  innerSize: () => windowCall<PhysicalSize>('inner_size'),
  outerSize: () => windowCall<PhysicalSize>('outer_size'),
  outerPosition: () => windowCall<PhysicalPosition>('outer_position'),
  setSize: (size: PhysicalSize) => windowCall('set_size', { width: size.width, height: size.height }),
  setPosition: (position: PhysicalPosition) => windowCall('set_position', { x: position.x, y: position.y }),
  scaleFactor: () => windowCall<number>('scale_factor'),
  /** Runs `hook` when the window is asked to close; `preventDefault()` keeps it open. */
  onCloseRequested(hook: (e: { preventDefault(): void }) => unknown): UnlistenFn {
    return internals()?.addCloseHook(hook) ?? (() => {});
  },
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native open dialog: a path, a list of paths (multiple) or null when cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}
/** The native save dialog: the chosen path or null when cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { options });
}
/** A native message box. */
export function messageDialog(message: string, title?: string): Promise<void> {
  return invoke('plugin:dialog|message', { options: { message, title } });
}

/** The application's version from its configuration. */
export function getVersion(): Promise<string> {
  return invoke('plugin:app|version');
}

/**
 * A message channel from a native command to this page: pass it as a command argument; the
 * command's messages reach `onMessage` in the order sent.
 */
export class Channel<T = unknown> {
  readonly id: number;
  constructor(onMessage: (message: T) => void) {
    this.id = internals()?.openChannel?.((m) => onMessage(readJson(m) as T)) ?? 0;
  }
  close(): void {
    internals()?.closeChannel?.(this.id);
  }
  /** The form a command argument carries (messages cross the bridge as structured clones). */
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

/** The maker's web-server address ("https://host"), from the start-up data. */
export function makerSite(): string {
  return sites()?.maker ?? '';
}

/** Shows files selected in the file manager. */
export function revealItemInDir(path: string): Promise<void> {
  return invoke('plugin:opener|reveal_item_in_dir', { paths: [path] });
}
/** Opens a local path (a file or a folder) with the system's default handler. */
export function openPath(path: string): Promise<void> {
  return invoke('plugin:opener|open_path', { path });
}

/** Scheme and host of local-file addresses. */
export const LOCAL_FILE_SCHEME = 'asset';
export const LOCAL_FILE_HOST = 'localhost';

/** The address under which the page can load an admitted local file. */
export function convertFileSrc(path: string): string {
  return `${LOCAL_FILE_SCHEME}://${LOCAL_FILE_HOST}/${encodeURIComponent(path)}`;
}

/**
 * The scheme through which the native side fetches (web addresses) or decodes (data
 * addresses) an image and checks it before the engine decodes it. The page's images are
 * pointed at it by the web process extension; the page's own reads of an image's bytes use
 * `checkedImageAddress`.
 */
export const WEB_IMAGE_SCHEME = 'webimage';
const WEB_OR_DATA = /^[\x00-\x20]*(?:https?|data):/i;

/** Whether an image source is loaded through the web-image check. */
export function isCheckedImageSource(src: string): boolean {
  return WEB_OR_DATA.test(src);
}

/** The address that gives an image source's checked bytes (web and data addresses; others as they are). */
export function checkedImageAddress(src: string): string {
  return isCheckedImageSource(src) ? `${WEB_IMAGE_SCHEME}://image/${encodeURIComponent(src)}` : src;
}

/** The address that gives the reason the check refused an image source (empty text for none). */
export function imageRefusalAddress(src: string): string {
  return `${WEB_IMAGE_SCHEME}://refusal/${encodeURIComponent(src)}`;
}

/** From this size (in bytes) a Markdown file is loaded by address rather than in a reply. */
export const BY_ADDRESS_FROM = 256 * 1024;

/**
 * How much of a file loaded by address comes with the read command's reply (bytes): enough
 * for a first screen (at most 4,000 characters up to a blank line, some 12 KB of Chinese
 * text), not more: the reply's round trip grows with it (7–10 ms at 64 KB, 4–7 at 32 KB).
 */
export const HEAD_BYTES = 32 * 1024;

/**
 * A Markdown file's text; one loaded by address also with the bytes it was decoded from. Such
 * a file's start comes with the command's reply: `head` is offered it first, and, if it takes
 * it, the rest is loaded once `beforeBody` has settled (the page may show the start first:
 * while the rest arrives the engine paints late). Otherwise `head` is offered the start as it
 * is decoded (see `readUtf8`).
 */
export async function readMarkdownFile(
  path: string,
  head?: (start: string) => boolean,
  beforeBody?: () => Promise<void>,
): Promise<Partial<LoadedText> & { text: string }> {
  const reply = await invoke<string | { by_address: true; head?: string }>('read_markdown_file', {
    path,
    by_address_from: BY_ADDRESS_FROM,
    head_bytes: HEAD_BYTES,
  });
  if (typeof reply === 'string') return { text: reply };
  if (head && typeof reply.head === 'string' && head(reply.head)) {
    head = undefined;
    await beforeBody?.();
  }
  try {
    return await readUtf8(await fetch(convertFileSrc(path)), undefined, head);
  } catch {
    // The plain read says what went wrong (or reads a file that changed meanwhile).
    return { text: await invoke<string>('read_markdown_file', { path }) };
  }
}

// Automated runs (the app started with --automation) expose the bridge to the test driver.
if (typeof window !== 'undefined' && internals()?.automation) {
  (window as unknown as { __norvaTest: unknown }).__norvaTest = { invoke, listen };
  // The page's code has been fetched and compiled and its modules are being evaluated.
  markStartup('code evaluating');
}
