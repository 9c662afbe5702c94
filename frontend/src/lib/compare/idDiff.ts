// The difference of two sequences of integers (block ids): common ends are trimmed, blocks that
// occur exactly once on each side anchor the rest (their longest increasing run), and what
// lies between anchors is diffed with Myers' linear-space algorithm. Equal numbers mean equal
// blocks, so comparing is an integer comparison; the result is a list of runs in which every
// change between two unchanged runs is one removal followed by one addition.

export const SAME = 0;
export const DEL = 1;
export const ADD = 2;
export type RunKind = typeof SAME | typeof DEL | typeof ADD;

/** Runs as flat pairs: kind, count, kind, count, … */
export type Runs = number[];

type Seq = ArrayLike<number>;

class RunWriter {
  readonly out: Runs = [];
  private pendingDel = 0;
  private pendingAdd = 0;

  push(kind: RunKind, count: number): void {
    if (count <= 0) return;
    if (kind === DEL) this.pendingDel += count;
    else if (kind === ADD) this.pendingAdd += count;
    else {
      this.flushChange();
      const n = this.out.length;
      if (n > 0 && this.out[n - 2] === SAME) this.out[n - 1] += count;
      else this.out.push(SAME, count);
    }
  }

  private flushChange(): void {
    if (this.pendingDel > 0) this.out.push(DEL, this.pendingDel);
    if (this.pendingAdd > 0) this.out.push(ADD, this.pendingAdd);
    this.pendingDel = this.pendingAdd = 0;
  }

  finish(): Runs {
    this.flushChange();
    return this.out;
  }
}

/** The runs that turn `a` into `b`. */
export function diffIds(a: Seq, b: Seq): Runs {
  let max = 0;
  for (let i = 0; i < a.length; i++) if (a[i] > max) max = a[i];
  for (let i = 0; i < b.length; i++) if (b[i] > max) max = b[i];
  const ctx: Context = {
    a,
    b,
    countA: new Int32Array(max + 1),
    countB: new Int32Array(max + 1),
    posB: new Int32Array(max + 1),
    w: new RunWriter(),
  };
  diffRange(ctx, 0, a.length, 0, b.length);
  return ctx.w.finish();
}

interface Context {
  a: Seq;
  b: Seq;
  /** Scratch occurrence counters, indexed by id, zero between uses. */
  countA: Int32Array;
  countB: Int32Array;
  /** Scratch: where an id unique on both sides stands in b. */
  posB: Int32Array;
  w: RunWriter;
}

function diffRange(ctx: Context, aLo: number, aHi: number, bLo: number, bHi: number): void {
  const { a, b, w } = ctx;
  let prefix = 0;
  while (aLo + prefix < aHi && bLo + prefix < bHi && a[aLo + prefix] === b[bLo + prefix]) prefix++;
  w.push(SAME, prefix);
  aLo += prefix;
  bLo += prefix;
  let suffix = 0;
  while (aHi - suffix > aLo && bHi - suffix > bLo && a[aHi - 1 - suffix] === b[bHi - 1 - suffix]) suffix++;
  aHi -= suffix;
  bHi -= suffix;
  if (aLo === aHi || bLo === bHi) {
    w.push(DEL, aHi - aLo);
    w.push(ADD, bHi - bLo);
  } else if (aHi - aLo === 1 || bHi - bLo === 1) {
    oneAgainstMany(ctx, aLo, aHi, bLo, bHi);
  } else if (aHi - aLo + bHi - bLo < SMALL) {
    bisect(ctx, aLo, aHi, bLo, bHi);
  } else {
    const anchors = uniqueAnchors(ctx, aLo, aHi, bLo, bHi);
    if (anchors.length === 0) {
      bisect(ctx, aLo, aHi, bLo, bHi);
    } else {
      let i = aLo;
      let j = bLo;
      for (let k = 0; k < anchors.length; k += 2) {
        diffRange(ctx, i, anchors[k], j, anchors[k + 1]);
        w.push(SAME, 1);
        i = anchors[k] + 1;
        j = anchors[k + 1] + 1;
      }
      diffRange(ctx, i, aHi, j, bHi);
    }
  }
  w.push(SAME, suffix);
}

/** Ranges shorter than this together go straight to the Myers diff. */
const SMALL = 64;

/** One side holds a single block: it is kept where the other side has it, else replaced. */
function oneAgainstMany(ctx: Context, aLo: number, aHi: number, bLo: number, bHi: number): void {
  const { a, b, w } = ctx;
  if (aHi - aLo === 1) {
    let j = bLo;
    while (j < bHi && b[j] !== a[aLo]) j++;
    if (j === bHi) {
      w.push(DEL, 1);
      w.push(ADD, bHi - bLo);
      return;
    }
    w.push(ADD, j - bLo);
    w.push(SAME, 1);
    w.push(ADD, bHi - j - 1);
  } else {
    let i = aLo;
    while (i < aHi && a[i] !== b[bLo]) i++;
    if (i === aHi) {
      w.push(DEL, aHi - aLo);
      w.push(ADD, 1);
      return;
    }
    w.push(DEL, i - aLo);
    w.push(SAME, 1);
    w.push(DEL, aHi - i - 1);
  }
}

/**
 * Pairs (i, j) of ids that occur once in a[aLo..aHi) and once in b[bLo..bHi), flattened, the
 * longest chain increasing on both sides (patience sorting).
 */
function uniqueAnchors(ctx: Context, aLo: number, aHi: number, bLo: number, bHi: number): number[] {
  const { a, b, countA, countB, posB } = ctx;
  for (let i = aLo; i < aHi; i++) countA[a[i]]++;
  for (let j = bLo; j < bHi; j++) countB[b[j]]++;
  for (let j = bLo; j < bHi; j++) posB[b[j]] = j;
  const pairsA: number[] = [];
  const pairsB: number[] = [];
  for (let i = aLo; i < aHi; i++) {
    const id = a[i];
    if (countA[id] === 1 && countB[id] === 1) {
      pairsA.push(i);
      pairsB.push(posB[id]);
    }
  }
  for (let i = aLo; i < aHi; i++) countA[a[i]] = 0;
  for (let j = bLo; j < bHi; j++) countB[b[j]] = 0;
  if (pairsA.length === 0) return [];

  // Longest increasing subsequence of pairsB (pairsA is increasing already).
  const tails: number[] = []; // index into pairs of the smallest tail of each length
  const prev = new Int32Array(pairsA.length);
  for (let p = 0; p < pairsB.length; p++) {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (pairsB[tails[mid]] < pairsB[p]) lo = mid + 1;
      else hi = mid;
    }
    prev[p] = lo > 0 ? tails[lo - 1] : -1;
    tails[lo] = p;
  }
  const chain: number[] = new Array(tails.length * 2);
  for (let k = tails.length - 1, p = tails[tails.length - 1]; k >= 0; k--, p = prev[p]) {
    chain[2 * k] = pairsA[p];
    chain[2 * k + 1] = pairsB[p];
  }
  return chain;
}

/**
 * Myers' middle snake in linear space: finds a point on an optimal path through the two ranges
 * and diffs the halves on either side of it.
 */
function bisect(ctx: Context, aLo: number, aHi: number, bLo: number, bHi: number): void {
  const { a, b, w } = ctx;
  const n = aHi - aLo;
  const m = bHi - bLo;
  const maxD = Math.ceil((n + m) / 2);
  const offset = maxD;
  const size = 2 * maxD + 2;
  const v1 = new Int32Array(size).fill(-1);
  const v2 = new Int32Array(size).fill(-1);
  v1[offset + 1] = 0;
  v2[offset + 1] = 0;
  const delta = n - m;
  const front = (delta & 1) !== 0;
  let k1start = 0;
  let k1end = 0;
  let k2start = 0;
  let k2end = 0;
  for (let d = 0; d < maxD; d++) {
    for (let k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
      const k1o = offset + k1;
      let x1 = k1 === -d || (k1 !== d && v1[k1o - 1] < v1[k1o + 1]) ? v1[k1o + 1] : v1[k1o - 1] + 1;
      let y1 = x1 - k1;
      while (x1 < n && y1 < m && a[aLo + x1] === b[bLo + y1]) {
        x1++;
        y1++;
      }
      v1[k1o] = x1;
      if (x1 > n) k1end += 2;
      else if (y1 > m) k1start += 2;
      else if (front) {
        const k2o = offset + delta - k1;
        if (k2o >= 0 && k2o < size && v2[k2o] !== -1 && x1 >= n - v2[k2o]) {
          split(ctx, aLo, aHi, bLo, bHi, x1, y1);
          return;
        }
      }
    }
    for (let k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
      const k2o = offset + k2;
      let x2 = k2 === -d || (k2 !== d && v2[k2o - 1] < v2[k2o + 1]) ? v2[k2o + 1] : v2[k2o - 1] + 1;
      let y2 = x2 - k2;
      while (x2 < n && y2 < m && a[aHi - 1 - x2] === b[bHi - 1 - y2]) {
        x2++;
        y2++;
      }
      v2[k2o] = x2;
      if (x2 > n) k2end += 2;
      else if (y2 > m) k2start += 2;
      else if (!front) {
        const k1o = offset + delta - k2;
        if (k1o >= 0 && k1o < size && v1[k1o] !== -1) {
          const x1 = v1[k1o];
          const y1 = offset + x1 - k1o;
          if (x1 >= n - x2) {
            split(ctx, aLo, aHi, bLo, bHi, x1, y1);
            return;
          }
        }
      }
    }
  }
  // Nothing in common.
  w.push(DEL, n);
  w.push(ADD, m);
}

function split(ctx: Context, aLo: number, aHi: number, bLo: number, bHi: number, x: number, y: number): void {
  diffRange(ctx, aLo, aLo + x, bLo, bLo + y);
  diffRange(ctx, aLo + x, aHi, bLo + y, bHi);
}
