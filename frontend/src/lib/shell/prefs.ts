// The shell's door to the preference store.
// TEMPORARY until the preference module lands: reads and writes the few members the shell
// uses, keeping every other stored member as it is.

export interface ShellPrefs {
  closeToTray: boolean;
  sessionRestore: boolean;
  sessionTabs: string[];
  showStatusBar: boolean;
  autoWrap: boolean;
  txtIndent: boolean;
  autoSave: boolean;
  telemetryEnabled: boolean;
  lastVersion: string | null;
}

const KEY = 'velloran.prefs';
const DEFAULTS: ShellPrefs = {
  closeToTray: false,
  sessionRestore: true,
  sessionTabs: [],
  showStatusBar: true,
  autoWrap: true,
  txtIndent: true,
  autoSave: true,
  telemetryEnabled: true,
  lastVersion: null,
};

function readStored(): Record<string, unknown> {
  try {
    const parsed = JSON.parse(localStorage.getItem(KEY) ?? 'null');
    const data = parsed && typeof parsed === 'object' && '_v' in parsed ? parsed.data : parsed;
    return data && typeof data === 'object' && !Array.isArray(data) ? data : {};
  } catch {
    return {};
  }
}

function load(): ShellPrefs {
  const stored = readStored();
  const prefs = { ...DEFAULTS, sessionTabs: [] as string[] };
  for (const key of Object.keys(DEFAULTS) as (keyof ShellPrefs)[]) {
    const value = stored[key];
    if (typeof DEFAULTS[key] === 'boolean' && typeof value === 'boolean') (prefs as Record<string, unknown>)[key] = value;
  }
  if (Array.isArray(stored.sessionTabs))
    prefs.sessionTabs = stored.sessionTabs.filter((p): p is string => typeof p === 'string' && p !== '');
  if (typeof stored.lastVersion === 'string') prefs.lastVersion = stored.lastVersion;
  return prefs;
}

export class PreferencesStore {
  prefs: ShellPrefs = load();

  reload(): ShellPrefs {
    this.prefs = load();
    return this.prefs;
  }

  setPref<K extends keyof ShellPrefs>(key: K, value: ShellPrefs[K]): void {
    this.prefs = { ...this.prefs, [key]: value };
    const stored = readStored();
    stored[key] = value;
    try {
      localStorage.setItem(KEY, JSON.stringify({ _v: 1, data: stored }));
    } catch {
      // A refusing storage loses the change silently.
    }
  }
}
