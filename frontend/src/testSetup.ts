// Each test starts after one turn of the worker's event loop.
//
// The runner awaits a synchronous test only through promise jobs, so a file of synchronous
// tests never lets the worker's event loop read a message. The runner's calls to the main
// process (each reporting progress) then wait unread for their answers, and once the file has
// run longer than the runner's 60 s call timeout they fail with "Timeout calling
// onTaskUpdate", though every test passed: a large file on a slow or busy machine did.
import { beforeEach } from 'vitest';

// Taken before any test can put fake timers in its place.
const turn = globalThis.setImmediate;

beforeEach(() => new Promise<void>((resolve) => turn(() => resolve())));
