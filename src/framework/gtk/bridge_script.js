// Injected at document start into the app's own pages only. Gives the page's bridge module
// the window label, the per-run invoke key, the call transport, the event registry and the
// close-request hook.
(() => {
  const config = __NORVA_CONFIG__;
  const listeners = new Map();
  const closeHooks = new Set();
  const channels = new Map();
  let nextId = 1;
  // Arguments leave as JSON text; replies, event payloads and channel messages arrive as JSON
  // text, which the page's bridge module parses: the engine's own transport of objects does
  // not keep their member order.
  const post = (cmd, args) =>
    window.webkit.messageHandlers.norva.postMessage({ cmd, args: JSON.stringify(args ?? {}), key: config.invokeKey });
  const internals = {
    label: config.label,
    invokeKey: config.invokeKey,
    automation: config.automation,
    programName: config.programName,
    initialFiles: Object.freeze([...config.initialFiles]),
    // The default font stacks without the families this system lacks.
    fontStacks: Object.freeze({
      sans: Object.freeze([...config.fontStacks.sans]),
      mono: Object.freeze([...config.fontStacks.mono]),
    }),
    sites: Object.freeze({ ...config.sites, mermaidMirrors: Object.freeze([...config.sites.mermaidMirrors]) }),
    // Message channels: the page passes "__CHANNEL__:{id}" as a command argument and the
    // native side delivers each message here, in order.
    openChannel(handler) {
      const id = nextId++;
      channels.set(id, handler);
      return id;
    },
    closeChannel(id) {
      channels.delete(id);
    },
    channel(id, message) {
      const handler = channels.get(id);
      if (!handler) return;
      try {
        handler(message);
      } catch (error) {
        console.error(error);
      }
    },
    invoke: post,
    addListener(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return id;
    },
    removeListener(event, id) {
      listeners.get(event)?.delete(id);
    },
    dispatch(event, payload) {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const handler of [...handlers.values()]) {
        try {
          handler({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
    addCloseHook(hook) {
      closeHooks.add(hook);
      return () => closeHooks.delete(hook);
    },
    // Called by the native side when the window is asked to close. Returns false when the
    // page has no hook (the native side then destroys the window itself).
    requestClose() {
      if (closeHooks.size === 0) return false;
      (async () => {
        let prevented = false;
        const event = { preventDefault: () => { prevented = true; } };
        for (const hook of [...closeHooks]) {
          try {
            await hook(event);
          } catch (error) {
            console.error(error);
          }
        }
        if (!prevented) await post('plugin:window|destroy', {});
      })();
      return true;
    },
  };
  Object.defineProperty(window, '__NORVA_INTERNALS__', { value: Object.freeze(internals), configurable: false });
})();
