// The composition root of a window: makes every feature of the page once, in the order their
// needs give, hands each what it needs through its `attach` arguments, and gathers what they
// lend into the one complete command map (menu ids, toolbar buttons) and the key map (the key
// table). Every window role composes the same parts; a compare window shows only its compare
// layer. `mount` runs the start-up order once the page is in the document.
import * as native from '$lib/native';
import { Shell } from '$lib/shell/shell.svelte';
import { WindowStartup } from '$lib/shell/startup';
import { followWindowChrome } from '$lib/shell/chrome.svelte';
import { applyLayers } from '$lib/notices/layers';
import { overlays } from '$lib/notices/overlays';
import { attachKeys } from '$lib/keys/attach';
import type { FeatureKeys } from '$lib/keys/globalKeys';
import type { CommandMap } from '$lib/menus/commandMap';
import { joinTabHooks, type TabHooks } from '$lib/tabs/hooks';
import { attachMenus } from '$lib/menus/attach.svelte';
import { attachReading } from '$lib/reading/attach';
import { wholeArticle } from '$lib/reading/heldRest';
import { ensureRenderLibraries, prepareRenderer, renderMarkdown, typesetAll } from '$lib/render';
import { attachThemes, themeCommands } from '$lib/themes/attach';
import { allThemes } from '$lib/themes/registry';
import { attachDiagrams, mermaidAfterRender, diagramTabHooks } from '$lib/diagrams/mermaid/attach';
import { attachAnnotations } from '$lib/annotations/attach.svelte';
import { attachLegacy } from '$lib/legacy/attach';
import { attachDrawio } from '$lib/diagrams/drawio/attach';
import { attachAbout } from '$lib/about/attach.svelte';
import { attachUsage } from '$lib/usage/attach';
import { usageEvents } from '$lib/usage';
import { attachUpdates } from '$lib/updates/attach';
import { attachEditors } from '$lib/editor/attach.svelte';
import type { ExportAttachment } from '$lib/export/attach';
import { EXPORT_MENU_ROWS } from '$lib/export/menu';
import { LazyPart } from '$lib/lazy/part.svelte';
import { commandsOnUse } from '$lib/lazy/commands';
import { loadInTurn } from '$lib/lazy/inTurn';
import { pageParts } from './parts';
import { errorText } from '$lib/common/errors';
import { attachComfort, comfortCommands, comfortKeys } from '$lib/comfort/attach.svelte';
import { attachSettings } from '$lib/settings/attach.svelte';
import { SidebarState } from '$lib/sidebar/sidebar.svelte';
import { attachCompare } from '$lib/compare/attach.svelte';
import { attachExternal } from '$lib/external/attach.svelte';
import { attachFind } from '$lib/find/attach.svelte';
import { attachClipboard } from '$lib/clipboard/attach.svelte';
import { writeClipboard } from '$lib/clipboard/clipboard';
import { watchReleases } from '$lib/memory/held';
import { attachMemory } from '$lib/memory/attach';

const ignore = () => {};

/**
 * Builds a window's shell and parts; call once while the page is created (the features'
 * effects start here). Each part is made after what it uses; the shell, which every part
 * uses, is connected at the end to the command handler, the menu's check states, the
 * telemetry switch and the tab hooks made from them.
 */
export function composeWindow() {
  native.markStartup('composing');
  const shell = new Shell();
  // Window "main"'s own files are asked for first, while the rest of the page is made.
  const startup = new WindowStartup(shell);
  if (native.isNative()) startup.askForInitialFiles();
  // The one stacking order of everything that floats over the page.
  applyLayers(document.documentElement);
  followWindowChrome(shell);
  const ws = shell.workspace;

  // The reading view and the automatic save.
  const reading = attachReading(shell);
  const themes = attachThemes(shell);
  const diagrams = attachDiagrams(shell, reading, themes);
  // Annotations and ink: the sidecar, the last post-render step, their listeners.
  const annot = attachAnnotations(shell, reading, themes);
  const legacy = attachLegacy(shell);
  const drawio = attachDrawio(shell, reading, themes);
  // About and feedback, usage events, then the updates (their link closes the about dialog).
  const about = attachAbout(shell, writeClipboard);
  const usage = attachUsage(shell);
  const updates = attachUpdates(shell, { closeAbout: () => about.about.close() });
  const editors = attachEditors(shell, reading, themes);
  // The export and print actions behind the export menu ids, the toolbar and the print key:
  // their code loads after the first paint or with the first export asked for before that.
  const exporter = new LazyPart<ExportAttachment>(() =>
    import('$lib/export/attach').then((m) =>
      m.attachExport(shell, themes, diagrams, {
        usage: usageEvents,
        inlineEditor: () => editors.inline,
        splitEditor: () => editors.split,
      }),
    ),
  );
  const exportCommands = commandsOnUse(
    exporter,
    (e) => e.commands,
    EXPORT_MENU_ROWS.map((row) => row.command),
    (error) => shell.showError(errorText(error)),
  );
  // Reading sizes, auto-scroll and gestures.
  const comfort = attachComfort(shell, reading.view);
  // The settings dialog and the shortcut editor, with the entries of the clean-up of an older installation.
  const dialogs = attachSettings(shell, updates.flow, {
    leftoversFound: () => legacy.entriesShown,
    openLegacyCleanupPrompt: () => legacy.openFromEntry(),
  });
  // The sidebar panels and immersive mode.
  const sidebar = new SidebarState(shell);
  const sidebarCommands: Pick<CommandMap, 'openFolder' | 'setImmersive'> = {
    openFolder: () => sidebar.openFolder(),
    setImmersive: (on) => sidebar.setImmersive(on),
  };
  // Block compare (the picker, compare windows) and the checks for changes on disk.
  const compare = attachCompare(shell);
  const external = attachExternal(shell, compare, editors);
  // Closed tabs and released articles give their memory back.
  const memory = attachMemory(reading);
  // Find and replace in the reading view, the folder search panel.
  const finding = attachFind(shell, reading);
  // The image viewer, the right-click menu, clipboard commands, paste and image insertion.
  const clipboard = attachClipboard(shell, reading, editors, {
    outline: { shown: () => sidebar.tocShown, showPinned: () => sidebar.showToc(true), hide: () => sidebar.hideToc() },
    setImmersive: sidebarCommands.setImmersive,
    // The body menu's "编辑框图" opens the diagram editor as the block's own button does.
    editDiagram: (pre) => drawio.edit(pre),
  });

  // The steps after each render of a document, in this order: the diagrams are drawn first
  // (they change the article's height), then notes are anchored and strokes drawn over the
  // final layout, then an open find panel counts what is shown.
  reading.afterRender([mermaidAfterRender(diagrams), drawio.afterRender, annot.afterRender, finding.afterRender]);

  // Every feature's steps in the tab life cycle, in this order (a step several give runs theirs
  // one after the other): opening, switching, saving and closing tabs call them.
  const tabHooks: TabHooks = joinTabHooks(
    // The diagram editor closes (its change written back) while its tab still shows.
    drawio.hooks,
    shell.ownHooks,
    reading.hooks,
    diagramTabHooks(shell, reading, diagrams),
    annot.hooks,
    editors.hooks,
    compare.hooks,
    external.hooks,
    memory.hooks,
    finding.hooks,
  );

  // Every operation a menu id, a toolbar button or a key reaches, by the feature that gives it.
  const commands: CommandMap = {
    ...sidebarCommands,
    ...comfortCommands(comfort),
    ...themeCommands(themes),
    ...editors.commands,
    ...finding.commands,
    ...annot.commands,
    ...compare.commands,
    ...clipboard.commands,
    ...dialogs.commands,
    ...exportCommands,
    ...updates.commands,
    ...about.commands,
  };
  // The one command handler and the native menu states.
  const menus = attachMenus(shell, commands);
  const keys: FeatureKeys = {
    ...comfortKeys(comfort),
    goBack: () => reading.view.goBack(),
    goForward: () => reading.view.goForward(),
    immersiveTocShown: () => sidebar.tocShown,
    hideImmersiveToc: () => sidebar.hideToc(),
    toggleImmersiveToc: () => sidebar.toggleToc(),
    menuBarKey: (e) => menus.bar.keyDown(e),
    ...editors.keys,
    ...annot.keys,
    ...dialogs.keys,
    ...finding.keys,
  };
  shell.connect({
    menuCommand: menus.handle,
    checkedStateOf: menus.checkedStateOf,
    telemetryChanged: (enabled) => usage.telemetryChanged(enabled),
    tabHooks,
  });

  // Escape closes the update-check dialog before anything else.
  $effect(() => {
    if (updates.flow.updateCheck) return overlays.add('updateDialog', () => updates.flow.closeUpdateCheck());
  });

  const themeInfo = {
    get currentName() {
      return themes.currentName;
    },
    get currentDot() {
      return themes.currentDot;
    },
    get all() {
      return allThemes(themes.customs);
    },
  };

  /**
   * The start-up order, once the page is in the document: themes, the window's start-up
   * sequence (`WindowStartup`), then the renderer's warm-up, usage, updates and the folder panel; the keys and
   * gestures listen from here. Answers the page's teardown.
   */
  function mount(): () => void {
    native.markStartup('mounted');
    native.markStartup('frame painted', { painted: true });
    const stopThemes = themes.start();
    // The renderer's libraries load once the start sequence is done, so that they do not
    // delay it; a document with formulas or code that opens before loads them itself. With
    // nothing open then, the renderer warms up for the first document.
    // The features and parts the first screen does not show load once the start is done (or
    // earlier, each with its first use).
    let later: Promise<void> | null = null;
    const loadLater = () => (later ??= loadInTurn([() => exporter.want(), ...Object.values(pageParts)]));
    if (native.isNative())
      void startup
        .run({
          annotationSidebarShown: commands.annotationSidebarShown,
          mainStartupStep: () => legacy.startupDetection(),
        })
        .finally(
          () =>
            void prepareRenderer(
              () => ws.tabs.length === 0 && ws.opening.length === 0,
              (article) => void reading.view.prepareFor(article, '').catch(ignore),
            ).catch(ignore),
        )
        .then(() => {
          usage.started();
          updates.started();
          void sidebar.restoreFolderRoot();
          void loadLater();
        });
    else {
      void ensureRenderLibraries();
      void loadLater();
    }
    // Automated runs reach the page's operations through the test bridge.
    const test = (window as unknown as { __norvaTest?: Record<string, unknown> }).__norvaTest;
    if (test) {
      Object.defineProperty(test, 'exporter', { get: () => exporter.current, configurable: true });
      Object.assign(test, {
        held: watchReleases(),
        memory: memory.giveBack,
        shell,
        themes,
        diagrams,
        updates,
        legacy,
        editors,
        reading,
        annot,
        renderMarkdown,
        typesetAll,
        wholeArticle,
        renderLibraries: ensureRenderLibraries,
        compare: compare.state,
        external: external.changes,
        settings: dialogs.settings,
        about,
        drawio,
        usage: usageEvents,
        laterParts: loadLater,
      });
    }
    const detachKeys = attachKeys(shell, commands, keys);
    const detachGestures = comfort.attach({
      // A right click on a stroke opens its properties instead of the body menu.
      openBodyMenu: (x, y, target) => annot.rightClick(x, y) || clipboard.rightClick(x, y, target),
      lightboxOpen: () => clipboard.lightbox.isOpen,
    });
    return () => {
      detachKeys();
      memory.detach();
      updates.detach();
      dialogs.detach();
      drawio.detach();
      editors.detach();
      finding.detach();
      clipboard.detach();
      detachGestures();
      reading.detach();
      annot.detach();
      external.detach();
      compare.detach();
      menus.detach();
      stopThemes();
      startup.stop();
      shell.destroy();
    };
  }

  return {
    shell,
    reading,
    themes,
    themeInfo,
    diagrams,
    annot,
    legacy,
    drawio,
    about,
    updates,
    editors,
    exporter,
    comfort,
    dialogs,
    sidebar,
    compare,
    external,
    finding,
    clipboard,
    menus,
    commands,
    mount,
  };
}

export type WindowParts = ReturnType<typeof composeWindow>;
