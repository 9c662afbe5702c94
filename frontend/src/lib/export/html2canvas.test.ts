// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { fillFormulaPictures } from './html2canvas';

describe('formula pictures for html2canvas', () => {
  it('lets the formula pictures that keep their proportions fill their boxes, and leave the rest alone', () => {
    const copy = document.createElement('div');
    copy.innerHTML =
      `<span class="katex"><svg class="bracket" viewBox="0 0 667 48001"></svg><svg class="root" preserveAspectRatio="xMinYMin slice"></svg>` +
      `<svg class="hat" preserveAspectRatio="none"></svg></span><svg class="diagram" viewBox="0 0 10 10"></svg>`;
    fillFormulaPictures(copy);
    expect(['bracket', 'root', 'hat', 'diagram'].map((name) => copy.querySelector(`.${name}`)!.getAttribute('preserveAspectRatio'))).toEqual([
      'none',
      'xMinYMin slice',
      'none',
      null,
    ]);
  });
});
