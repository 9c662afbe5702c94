// A generated document like the ones the open benchmark uses: headings, paragraphs with
// inline markup and maths, CJK text, images, tables, code, display maths, lists and quotes.

function section(i: number): string {
  const image = i % 10 === 0 ? `![figure ${i}](images/fig${i % 40}.png)\n\n` : '';
  const rows = Array.from({ length: 6 }, (_, r) => `| row ${r} | ${i * r} | cell text ${r} |\n`).join('');
  return (
    `## Section ${i}: measuring the reader\n\n` +
    `Paragraph ${i} has *emphasis*, **strong text**, \`inline code\`, a [link](https://example.org/${i}) ` +
    `and inline maths $a_${i} = \\frac{x^2 + ${i}}{\\sqrt{y}}$. 中文段落用于测试混排的文字。\n\n` +
    image +
    `### Table ${i}\n\n| Name | Value | Note |\n|---|---:|---|\n${rows}\n` +
    '```python\n' +
    `def f_${i}(x):\n    total = 0\n    for k in range(x):\n        total += k * ${i}\n    return total\n` +
    '```\n\n' +
    `$$\n\\sum_{k=1}^{${i}} k^2 = \\frac{n(n+1)(2n+1)}{6}\n$$\n\n` +
    `- item one of ${i}\n- item two with \`code\`\n  - nested item\n- [ ] task ${i}\n\n` +
    `> A quotation in section ${i}.\n\n`
  );
}

/** About `chars` characters of Markdown. */
export function largeDocument(chars: number): string {
  let text = '# Benchmark document\n\n';
  for (let i = 0; text.length < chars; i++) text += section(i);
  return text;
}
