// The generated Markdown document of the rendering benchmarks (bench/render.mjs and its
// twin in the page's engine, bench/render_page.mjs).

/** About `bytes` of Markdown; formulas and code come from pools, as real documents repeat. */
export function generate(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const f = i % 300;
    const section = [
      `## Section ${i}: results of run ${i}`,
      '',
      `The value $a_{${f}} + b^{${f % 7}}$ grows with **n** and _m_; see [the notes](notes/${i}.md) and \`code ${i}\`.`,
      `It costs about ${i} units per item, which is ~~too much~~ acceptable for run ${i}.`,
      '',
      `- item ${i} with $x_${f % 10}$`,
      `  - nested item ${i}`,
      `- [ ] open task ${i}`,
      `- [x] done task ${i}`,
      '',
      '| name | value | note |',
      '|:-----|------:|:----:|',
      `| a${i} | ${i * 3} | first |`,
      `| b${i} | ${i * 7} | second |`,
      '',
      '```' + (i % 2 ? 'js' : 'python'),
      i % 2 ? `function f${f % 200}(x) {\n  return x * ${f % 200} + 1;\n}` : `def f${f % 200}(x):\n    return x * ${f % 200} + 1`,
      '```',
      '',
      '$$',
      `\\sum_{k=1}^{${f}} \\frac{k^2}{${f % 13} + k} = \\int_0^1 x^{${f % 5}} \\, dx`,
      '$$',
      '',
      `> Quoted remark ${i}: keep the first line.`,
      `> And the second line of it.`,
      '',
    ].join('\n');
    parts.push(section);
    size += Buffer.byteLength(section) + 1;
  }
  return parts.join('\n');
}
