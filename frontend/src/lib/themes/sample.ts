// The theme editor's sample document: one of every element the palette colours, each
// sentence saying which colour it shows.

export const THEME_SAMPLE = `# 配色实时预览

正文使用「正文」颜色，**加粗文字**、*斜体文字* 和 ~~删除线~~ 同样跟随正文；[这是一个链接](https://example.org) 使用「强调」颜色，\`行内代码\` 的底色是「行内代码背景」。

> 引用块的左边线是「引用边框」，底色是「引用背景」，文字使用「次要文字」。

## 二级标题使用「标题」颜色

### 三级标题也使用「标题」颜色

\`\`\`js
// 代码块的底色是「代码块背景」，关键字、字符串和注释各有语法颜色
function greet(name) {
  return \`Hello, \${name}!\`;
}
\`\`\`

\`\`\`python
# 第二种语言的代码块
def area(r: float) -> float:
    return 3.14159 * r ** 2
\`\`\`

行内公式 $E = mc^2$ 与正文同色，下面是独立公式：

$$
\\int_0^1 x^2 \\, dx = \\frac{1}{3}
$$

- [x] 已完成的任务项
- [ ] 未完成的任务项

1. 有序列表第一项
2. 有序列表第二项
   - 嵌套列表项
   - 另一个嵌套项

| 元素 | 颜色 | 说明 |
| --- | --- | --- |
| 表头 | 表头背景 | 表头行的底色 |
| 边框 | 表格边框 | 单元格的边线 |

---

分隔线使用「分隔线」颜色；选中一段文字可以看到「选中高亮」。
`;
