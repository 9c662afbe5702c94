// Lexing a document in two steps, so that a long document's first blocks can be shown before
// its last ones are lexed: the block structure of the whole source at once, then the inline
// content of its top-level blocks on demand, in the order and with the state marked would
// work them in.

import type { MarkedOptions, Token, TokensList } from 'marked';
import { lexerRules, linearLexer } from './linearLexer';

type Queued = { src: string; tokens: unknown[] };
type Nested = { type?: string; tokens?: unknown[]; items?: Nested[]; header?: Nested[]; rows?: Nested[][] };

/** A document lexed block by block: its block structure at once, inline content on demand. */
export interface SteppedLexing {
  /** The top-level tokens; their inline content is complete up to the last `inlineThrough`. */
  tokens: TokensList;
  /** Completes the inline content of the top-level tokens up to and including `index`. */
  inlineThrough(index: number): void;
}

/**
 * Lexes like `lexLinear` in two steps, so that a long document's first blocks can be shown
 * before its last ones are lexed: the block structure (and every reference definition) of the
 * whole source at once, then the inline content of top-level blocks on demand. The inline
 * queue is worked in the order marked works it, with the same state, so once every block is
 * complete the tokens are the ones `lexLinear` gives.
 */
export function lexInSteps(src: string, options: MarkedOptions): SteppedLexing {
  const lexer = linearLexer(options);
  const inner = lexer as unknown as { inlineQueue: Queued[]; state: { inRawBlock: boolean } };
  const carriageReturn = lexerRules(lexer).other as { carriageReturn: RegExp };
  const tokens = lexer.blockTokens(src.replace(carriageReturn.carriageReturn, '\n'), lexer.tokens) as TokensList;

  // Which top-level token every token array that can be queued belongs to.
  const owner = new Map<unknown[], number>();
  const collect = (token: Nested, index: number) => {
    if (token.tokens) {
      owner.set(token.tokens, index);
      for (const child of token.tokens) collect(child as Nested, index);
    }
    for (const item of token.items ?? []) collect(item, index);
    if (token.type === 'table') {
      for (const cell of token.header ?? []) collect(cell, index);
      for (const row of token.rows ?? []) for (const cell of row) collect(cell, index);
    }
  };
  tokens.forEach((token, index) => collect(token as Nested, index));

  let next = 0;
  // A queued array no top-level token holds (marked dropped it while merging) goes with the
  // entry before it, so the queue is still worked in order.
  let lastOwner = -1;
  return {
    tokens,
    inlineThrough(index) {
      const queue = inner.inlineQueue;
      while (next < queue.length) {
        const entry = queue[next];
        const belongs = owner.get(entry.tokens) ?? lastOwner;
        if (belongs > index) break;
        inner.state.inRawBlock = false;
        lexer.inlineTokens(entry.src, entry.tokens as Token[]);
        lastOwner = belongs;
        next++;
      }
      if (next >= queue.length) inner.inlineQueue = [];
    },
  };
}
