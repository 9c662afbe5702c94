// Commands of a feature whose code loads when first wanted: each answers at once, loading the
// feature first when it is not in yet and running the command once it is. The command map and
// the keys take them like any other command, so a menu id or a key never waits for the page to
// have loaded every feature.

/** A feature loaded on first use (`LazyPart` fits): its loaded value, and its one load. */
export interface LoadedOnUse<T> {
  readonly current: T | null;
  want(): Promise<T>;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Commands = Record<string, (...args: any[]) => unknown>;

/**
 * The commands `names` of the feature's `commands(feature)`, each running the loaded feature's
 * own command: at once when the feature is in, else after its load (the call answers the
 * promise of that run). A load that fails goes to `failed` and the command does not run; the
 * next call tries the load again.
 */
export function commandsOnUse<T, C extends Commands>(
  feature: LoadedOnUse<T>,
  commands: (feature: T) => C,
  names: readonly (keyof C & string)[],
  failed: (error: unknown) => void,
): C {
  const map: Partial<C> = {};
  for (const name of names) {
    const run = (...args: unknown[]) => {
      const loaded = feature.current;
      if (loaded) return commands(loaded)[name](...args);
      return feature.want().then(
        (f) => commands(f)[name](...args),
        (error: unknown) => failed(error),
      );
    };
    map[name] = run as C[typeof name];
  }
  return map as C;
}
