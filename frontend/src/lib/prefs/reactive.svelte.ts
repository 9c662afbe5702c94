// The preference store a page uses: its record is reactive state, so everything drawn from a
// preference (status bar, word wrap, indents, menu checks) follows a change at once.

import { PreferencesStore, type Prefs, type PrefsCell } from './preferences';

class ReactiveCell implements PrefsCell {
  value: Prefs = $state.raw() as unknown as Prefs;

  constructor(record: Prefs) {
    this.value = record;
  }
}

export class ReactivePreferencesStore extends PreferencesStore {
  constructor(initial?: Prefs, telemetryChanged?: (enabled: boolean) => void) {
    super(initial, (record) => new ReactiveCell(record), telemetryChanged);
  }
}
