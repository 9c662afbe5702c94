// Stored preferences: the versioned envelope, the preference record, per-document view
// values and the shortcut map.
export * from './storage';
export * from './docPrefs';
export * from './preferences';
export * from './shortcuts';
