// The diagram library behind one module, so that its chunk is named for it.
export * from '@maxgraph/core';
