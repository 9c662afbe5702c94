// The stand-in for `invoke` that unit tests give the features: a function of their own answers
// each command (a value, a promise, or a throw for a failing command), whatever reply type the
// feature names for it.
import type { Invoke } from './index';

/** An `Invoke` answered by `reply`; `args` is `{}` when the caller gives none, as the bridge sends. */
export function fakeInvoke(reply: (cmd: string, args: Record<string, unknown>) => unknown): Invoke {
  return <T,>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
    try {
      return Promise.resolve(reply(cmd, args ?? {}) as T | Promise<T>);
    } catch (error) {
      return Promise.reject(error);
    }
  };
}
