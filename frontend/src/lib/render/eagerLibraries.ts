// The renderer's libraries loaded with the module that imports this one: for the workers,
// which render whole documents from their first message, and for tests.
import katex from 'katex';
import { hljs } from './highlightLibrary';
import { useHighlighter } from './highlight';
import { useKatex } from './math';

useKatex(katex);
useHighlighter(hljs);
