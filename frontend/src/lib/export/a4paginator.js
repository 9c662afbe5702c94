// The A4 paginator of an export document. When the document has loaded it takes the blocks
// out of the article and lays them into pages of 1123 px (one printed A4 sheet each),
// splitting tables and lists between rows and items and text blocks between lines, then
// numbers the pages in their footers. The headings it places, with their page numbers, are
// published as window.__norvaOutline for the PDF bookmarks. The engine holds the load event
// back until the fonts the layout asks for (the formula fonts among them) are in, so the
// lines measured here are the lines printed.
(function () {
  'use strict';
  // Height the blocks of one page may use, and the sub-pixel slack a page may exceed it by.
  var CONTENT_H = 983;
  var TOL = 1;
  // The smallest scale a wide table is drawn at whole: a wider one is laid out in parts of
  // its columns, each drawn at this scale or larger.
  var READABLE_TABLE_ZOOM = 0.5;
  // The smallest scale anything is drawn at: cells that still do not fit (one column wider
  // than the page can show at this scale) wrap inside their words.
  var MIN_TABLE_ZOOM = 0.25;
  // The share of the column the columns of a wide table's part are chosen for. They are chosen
  // by their widths at full size, and small type takes up to about a tenth more than its full
  // size scaled down: with the rest left free, each part is still drawn at the readable scale.
  var SCALED_TABLE_ROOM = 0.88;
  var BRAND_TEXT = '__NORVA_BRAND_TEXT__';

  function paginate() {
    var raw = window.__norvaPdfOpts || {};
    var opts = {
      allowTableBreak: raw.allowTableBreak !== false,
      repeatTableHeader: raw.repeatTableHeader !== false,
      h1PageBreak: !!raw.h1PageBreak,
      h2PageBreak: !!raw.h2PageBreak,
      h3PageBreak: !!raw.h3PageBreak,
    };
    var brand = window.__norvaBrand === 1;
    var outline = [];
    window.__norvaOutline = outline;

    var article = document.querySelector('.markdown-body');
    if (!article || !article.firstElementChild) return;
    article.style.maxWidth = 'none';
    article.style.padding = '0';
    var blocks = Array.prototype.slice.call(article.children);
    fitWidths(article, blocks);
    while (article.firstChild) article.removeChild(article.firstChild);

    var pages = [];
    var content = null;

    function element(tag, className) {
      var e = document.createElement(tag);
      if (className) e.className = className;
      return e;
    }

    // Nothing of a page may be cut off at its right edge: a block wider than the content
    // column (a table of many columns, its cells wrapped only between words) is scaled down
    // to fit.
    // All blocks are measured in one layout at the column's width; the scale is an inline
    // style, so every continuation of a split block keeps it.
    function fitWidths(article, blocks) {
      var probe = element('div', 'pdf-page');
      var column = element('div', 'pdf-page-content');
      probe.appendChild(column);
      article.insertBefore(probe, article.firstChild);
      var room = column.clientWidth;
      article.removeChild(probe);
      if (!(room > 0)) return;
      article.style.width = room + 'px';
      fitFormulas(article);
      splitWideTables(article, blocks, (room * SCALED_TABLE_ROOM) / READABLE_TABLE_ZOOM);
      // A scaled block is measured again as laid out at its scale, the scale it prints at:
      // small type takes more or less than its full size scaled down (a long unbroken cell
      // text ran up to a tenth wider, or left a tenth of the column free), and a scaled
      // block's borders keep their pixel. It is scaled again, a few times at most, until it
      // fits. A block that holds a formula (one in a line of text that leaves no place to break
      // the line) is drawn smaller as a whole instead, as `drawSmaller` draws it.
      var wide = blocks;
      for (var pass = 0; pass < 6 && wide.length > 0; pass++) {
        var widths = wide.map(drawnWidth);
        wide = wide.filter(function (block, i) {
          if (!(widths[i] > room + TOL)) return false;
          if (holdsFormula(block)) {
            drawSmaller(block, room / widths[i], 1000);
            return true;
          }
          var table = block.tagName === 'TABLE' || block.querySelector('table') !== null;
          var zoom = Math.floor(((zoomOf(block) * room) / widths[i]) * 1000) / 1000;
          // Scaled further than can be read, a table's cells wrap inside their words instead,
          // at the least readable scale, and are measured again.
          if (zoom < MIN_TABLE_ZOOM && !block.classList.contains('pdf-wrap-cells') && table) {
            block.classList.add('pdf-wrap-cells');
            zoom = MIN_TABLE_ZOOM;
          }
          block.style.zoom = String(zoom);
          return true;
        });
      }
      // Then a scaled table that leaves part of the column free is tried larger, a few times,
      // keeping the largest scale it fits at.
      var roomy = blocks
        .filter(function (block) {
          return zoomOf(block) < 1 && !block.classList.contains('pdf-wrap-cells') && tableOf(block) !== null;
        })
        .map(function (block) {
          return { block: block, fits: zoomOf(block) };
        });
      for (var grow = 0; grow < 3 && roomy.length > 0; grow++) {
        var now = roomy.map(function (item) {
          return tableWidth(item.block);
        });
        roomy = roomy.filter(function (item, i) {
          if (now[i] > room + TOL) {
            item.block.style.zoom = String(item.fits);
            return false;
          }
          item.fits = zoomOf(item.block);
          var zoom = Math.min(1, Math.floor(((item.fits * room) / now[i]) * 1000) / 1000);
          if (!(zoom > item.fits)) return false;
          item.block.style.zoom = String(zoom);
          return true;
        });
      }
      var tried = roomy.map(function (item) {
        return tableWidth(item.block);
      });
      roomy.forEach(function (item, i) {
        if (tried[i] > room + TOL) item.block.style.zoom = String(item.fits);
      });
      // The parts of one table are drawn at one scale, the smallest any of them needs (a part
      // that holds a formula drawn smaller as a whole, the others zoomed).
      var least = {};
      blocks.forEach(function (block) {
        var group = block.getAttribute('data-pdf-parts');
        if (group !== null) least[group] = Math.min(least[group] || 1, zoomOf(block) * drawnScale(block));
      });
      blocks.forEach(function (block) {
        var group = block.getAttribute('data-pdf-parts');
        if (group === null || !(least[group] < 1)) return;
        if (holdsFormula(block)) {
          if (drawnScale(block) > least[group]) drawSmaller(block, least[group] / drawnScale(block), 1000);
        } else block.style.zoom = String(least[group]);
      });
      article.style.width = '';
    }

    // How wide a block is drawn: its box, what overflows it, and its text, as laid out at its
    // scale. (The engine reports the boxes of a block drawn smaller as drawn, and its scroll
    // widths as laid out.)
    function drawnWidth(block) {
      var d = drawnScale(block);
      var w = Math.max(block.scrollWidth, block.getBoundingClientRect().width / d, textWidth(block) / d);
      var inner = block.firstElementChild;
      if (inner && block.tagName === 'DIV') w = Math.max(w, inner.scrollWidth, inner.getBoundingClientRect().width / d);
      return w * zoomOf(block) * d;
    }

    // The table a block is, or holds as the renderer wraps it; null for any other block.
    function tableOf(block) {
      return block.tagName === 'TABLE' ? block : wrappedTable(block) ? block.firstElementChild : null;
    }

    // How wide a table block is drawn: the table and its text, as laid out at its scale (its
    // wrapper takes the column's width whatever the table needs).
    function tableWidth(block) {
      var table = tableOf(block);
      return Math.max(table.scrollWidth, table.getBoundingClientRect().width, textWidth(block)) * zoomOf(block);
    }

    // How far right of a block's left edge its text runs, in the block's own pixels, as laid
    // out at its scale: a long unbroken value can run past its cell.
    function textWidth(block) {
      var range = document.createRange();
      range.selectNodeContents(block);
      var text = range.getBoundingClientRect();
      return text.width || text.height ? text.right - block.getBoundingClientRect().left : 0;
    }

    // A display formula wider than its column is drawn smaller as a whole: the formula keeps
    // its own layout and a transform scales the drawing (a zoom would lay the formula out
    // again at another size, and its sub- and superscripts and rules lose their places).
    function fitFormulas(article) {
      var displays = article.querySelectorAll('.katex-display');
      for (var i = 0; i < displays.length; i++) {
        var display = displays[i];
        var formula = formulaOf(display);
        if (!formula) continue;
        var room = display.clientWidth;
        var need = formula.scrollWidth;
        if (room > 0 && need > room + TOL) scaleFormula(display, Math.floor((room / need) * 1000) / 1000);
      }
    }

    function formulaOf(display) {
      var formula = display.firstElementChild;
      return formula && formula.classList.contains('katex') ? formula : null;
    }

    function formulaScale(display) {
      var s = parseFloat(display.getAttribute('data-pdf-scale'));
      return s > 0 ? s : 1;
    }

    // Draws the display's formula at `scale` of its own size from its top left corner; the
    // display takes the height of the drawing.
    function scaleFormula(display, scale) {
      var formula = formulaOf(display);
      if (!formula) return;
      if (!display.hasAttribute('data-pdf-height')) display.setAttribute('data-pdf-height', String(formula.getBoundingClientRect().height / zoomAbove(display)));
      var height = parseFloat(display.getAttribute('data-pdf-height'));
      display.setAttribute('data-pdf-scale', String(scale));
      formula.style.transformOrigin = '0 0';
      formula.style.transform = 'scale(' + scale + ')';
      display.style.height = height * scale + 'px';
    }

    // The zoom the element is drawn at by the zoomed blocks around it.
    function zoomAbove(el) {
      var z = 1;
      for (var n = el; n && n !== article; n = n.parentElement) z *= zoomOf(n);
      return z;
    }

    // A table too wide to be read at a readable scale is laid out as several tables, one
    // after another, each holding as many of its columns as fit at that scale (the first
    // column, which names the rows, repeated in each when it is narrow enough): every cell
    // keeps its words whole. `blocks` gets the parts in place of the table.
    function splitWideTables(article, blocks, widest) {
      for (var i = blocks.length - 1; i >= 0; i--) {
        var block = blocks[i];
        var table = tableOf(block);
        if (!table || !(table.getBoundingClientRect().width > widest + TOL)) continue;
        var groups = columnGroups(table, widest);
        if (groups.length < 2) continue;
        var parts = groups.map(function (columns) {
          var part = block.cloneNode(true);
          keepColumns(part.tagName === 'TABLE' ? part : part.firstElementChild, columns);
          part.setAttribute('data-pdf-parts', String(i));
          return part;
        });
        parts.forEach(function (part) {
          article.insertBefore(part, block);
        });
        article.removeChild(block);
        blocks.splice.apply(blocks, [i, 1].concat(parts));
      }
    }

    // The columns of each part, from the widths the columns take in the table's widest row.
    function columnGroups(table, widest) {
      var widths = [];
      for (var r = 0; r < table.rows.length; r++) {
        var row = table.rows[r];
        var column = 0;
        for (var c = 0; c < row.cells.length; c++) {
          var cell = row.cells[c];
          var span = Math.max(1, cell.colSpan || 1);
          var each = cell.getBoundingClientRect().width / span;
          for (var k = 0; k < span; k++, column++) widths[column] = Math.max(widths[column] || 0, each);
        }
      }
      var first = widths[0] || 0;
      var repeat = first <= widest / 2;
      var groups = [];
      var group = [0];
      var used = first;
      for (var col = 1; col < widths.length; col++) {
        var w = widths[col] || 0;
        if (used + w > widest && group.length > (repeat && groups.length > 0 ? 1 : 0)) {
          groups.push(group);
          group = repeat ? [0] : [];
          used = repeat ? first : 0;
        }
        group.push(col);
        used += w;
      }
      groups.push(group);
      return groups;
    }

    // Removes from a table copy every cell that starts in a column not kept.
    function keepColumns(table, columns) {
      var kept = {};
      columns.forEach(function (c) {
        kept[c] = true;
      });
      var colgroup = table.querySelector(':scope > colgroup');
      if (colgroup) colgroup.parentNode.removeChild(colgroup);
      for (var r = 0; r < table.rows.length; r++) {
        var row = table.rows[r];
        var column = 0;
        var cells = Array.prototype.slice.call(row.cells);
        cells.forEach(function (cell) {
          var start = column;
          column += Math.max(1, cell.colSpan || 1);
          if (!kept[start]) row.removeChild(cell);
        });
      }
    }

    function zoomOf(block) {
      var z = parseFloat(block.style.zoom);
      return z > 0 ? z : 1;
    }

    // The engine reports the box of a scaled block in its own unscaled pixels, its position
    // included: scaled back, it is where the block lies on the page.
    function bottomOf(block) {
      return block.getBoundingClientRect().bottom * zoomOf(block);
    }

    function newPage() {
      var page = element('div', 'pdf-page');
      content = element('div', 'pdf-page-content');
      page.appendChild(content);
      article.appendChild(page);
      pages.push(page);
    }

    function usedH() {
      var last = content.lastElementChild;
      if (!last) return 0;
      return bottomOf(last) - content.getBoundingClientRect().top;
    }

    function fits() {
      return usedH() - CONTENT_H <= TOL;
    }

    function tryFit(block) {
      content.appendChild(block);
      if (fits()) return true;
      content.removeChild(block);
      return false;
    }

    function detach(node) {
      if (node.parentNode) node.parentNode.removeChild(node);
    }

    // ---- headings and the outline ----

    function isHeading(block) {
      return /^H[1-6]$/.test(block.tagName);
    }

    function normalised(text) {
      return (text || '').replace(/\s+/g, ' ').trim();
    }

    function note(block) {
      if (!isHeading(block)) return;
      var title = normalised(block.textContent);
      if (title) outline.push({ title: title, level: Number(block.tagName.charAt(1)), page: pages.length });
    }

    // The headings that end the page, taken off it (and out of the outline) in their order.
    function takeTrailingHeadings() {
      var taken = [];
      while (content.lastElementChild && isHeading(content.lastElementChild)) {
        var last = content.lastElementChild;
        content.removeChild(last);
        var entry = outline[outline.length - 1];
        if (entry && entry.title === normalised(last.textContent)) outline.pop();
        taken.unshift(last);
      }
      return taken;
    }

    function appendCarry(heading) {
      if (!heading) return;
      content.appendChild(heading);
      note(heading);
    }

    // ---- blocks ----

    function hasContent(block) {
      return /\S/.test(block.textContent || '') || !!block.querySelector('img, svg, canvas, table, pre');
    }

    function place(block) {
      var tag = block.tagName;
      var breaks = (tag === 'H1' && opts.h1PageBreak) || (tag === 'H2' && opts.h2PageBreak) || (tag === 'H3' && opts.h3PageBreak);
      if (breaks && content.lastElementChild) {
        while (content.lastElementChild && content.lastElementChild.tagName === 'HR') content.removeChild(content.lastElementChild);
        if (content.lastElementChild) newPage();
      }
      if (tag === 'HR') {
        tryFit(block);
      } else if (tag === 'TABLE' || wrappedTable(block)) {
        // Kept whole when table breaks are off: moved to a page of its own, and cut between
        // rows there only when it is higher than that page.
        placeBlock(block, !opts.allowTableBreak);
      } else if (tag === 'UL' || tag === 'OL') {
        placeBlock(block, false);
      } else if (tag === 'P' || tag === 'BLOCKQUOTE' || tag === 'PRE' || tag === 'DIV') {
        var whole =
          !hasContent(block) ||
          block.querySelector('svg, canvas, .katex-display, .mermaid, table') ||
          (block.querySelector('img') && (block.textContent || '').replace(/\s/g, '').length < 2);
        placeBlock(block, !!whole);
      } else {
        placeBlock(block, true);
      }
    }

    function wrappedTable(block) {
      if (block.tagName !== 'DIV' || !block.classList.contains('table-wrap')) return false;
      var only = block.firstElementChild;
      return !!only && only === block.lastElementChild && only.tagName === 'TABLE';
    }

    // Places one block of the article so that none of it is lost. A block `whole` goes to
    // the next page (with a heading that ended this one) rather than be cut; any other block
    // is cut at the first row, item or line that does not fit and goes on on the next page.
    // Whatever is higher than a page on a page of its own is cut there all the same, and a
    // part that cannot be cut (an image, a drawing, a formula, a table row) is scaled down to
    // the page.
    function placeBlock(block, whole) {
      var first = block;
      var alone = false;
      content.appendChild(block);
      for (;;) {
        if (fits()) break;
        var point = whole && !alone ? null : findBreak(block);
        if (point && !startsAt(block, point)) {
          // The part before the break stays here; the rest goes on on the next page.
          var rest = cutAt(block, point);
          takeBackHeight(block);
          if (block === first) note(first);
          newPage();
          content.appendChild(rest);
          takeBackHeight(rest);
          block = rest;
          alone = true;
          continue;
        }
        if (!alone) {
          // Nothing of it fits here: it starts the next page, and the headings that ended
          // this one go with it.
          detach(block);
          var headings = takeTrailingHeadings();
          if (content.lastElementChild) newPage();
          headings.forEach(appendCarry);
          content.appendChild(block);
          alone = true;
          continue;
        }
        if (!point) break;
        // Alone on its page, and the first thing in it is higher than the page: a table row
        // is cut between the lines of its cells, anything else scaled down to the page.
        var unit = unitAt(point.raw);
        if (unit && unit.tagName === 'TR' && splitRow(unit)) continue;
        var after = cutAt(block, afterUnit(point.raw));
        takeBackHeight(block);
        scaleToPage(block);
        if (!hasContent(after)) break;
        if (block === first) note(first);
        newPage();
        content.appendChild(after);
        takeBackHeight(after);
        block = after;
      }
      if (block === first) note(first);
    }

    // The element that starts at `point`, if one does.
    function unitAt(point) {
      if (point.node.nodeType === 3) return null;
      var node = point.node.childNodes[point.index];
      return node && node.nodeType === 1 ? node : null;
    }

    // The boundary just after the node that starts at `point`.
    function afterUnit(point) {
      if (point.node.nodeType === 3) return { node: point.node.parentNode, index: indexOf(point.node) + 1 };
      return { node: point.node, index: point.index + 1 };
    }

    function indexOf(node) {
      var i = 0;
      for (var n = node.previousSibling; n; n = n.previousSibling) i++;
      return i;
    }

    // Scales a block down until it fits its page: the formulas in it as drawings, anything
    // else with a zoom (a border keeps its pixel, so it is measured again after each pass).
    function scaleToPage(block) {
      var displays = block.classList.contains('katex-display') ? [block] : Array.prototype.slice.call(block.querySelectorAll('.katex-display'));
      for (var pass = 0; pass < 4 && displays.length > 0 && !fits(); pass++) {
        var before = usedH();
        var factor = CONTENT_H / before;
        if (!(factor > 0)) break;
        var was = displays.map(formulaScale);
        displays.forEach(function (display) {
          scaleFormula(display, Math.floor(formulaScale(display) * factor * 1000) / 1000);
        });
        // The formulas are not what makes it high (a box of a set height around them): they
        // keep their size and the block is drawn smaller.
        if (!(usedH() < before - TOL)) {
          displays.forEach(function (display, i) {
            scaleFormula(display, was[i]);
          });
          break;
        }
      }
      for (var more = 0; more < 12 && !fits(); more++) {
        var used = usedH();
        if (!(used > 0)) return;
        // Each pass a little further than measured, so that rounding cannot keep it above.
        drawSmaller(block, CONTENT_H / used, more < 4 ? 1000 : 990);
      }
    }

    // Draws a block at `factor` of the size it is drawn at, rounded down to a thousandth
    // (`per` thousandths of it: 990 goes a little further). A block that holds a formula is
    // drawn smaller as a whole, with a transform: a zoom would lay the formula out again at
    // another size, and its sub- and superscripts and rules lose their places. Its bottom
    // margin gives back the height the drawing no longer takes. Anything else is zoomed.
    function drawSmaller(block, factor, per) {
      if (!holdsFormula(block)) {
        block.style.zoom = String(Math.floor(zoomOf(block) * factor * per) / 1000);
        return;
      }
      if (!block.hasAttribute('data-pdf-drawn')) block.setAttribute('data-pdf-margin', String(parseFloat(getComputedStyle(block).marginBottom) || 0));
      var scale = Math.floor(drawnScale(block) * factor * per) / 1000;
      block.setAttribute('data-pdf-drawn', String(scale));
      block.style.transformOrigin = '0 0';
      block.style.transform = 'scale(' + scale + ')';
      takeBackHeight(block);
    }

    // The bottom margin of a block drawn smaller gives back the height its drawing no longer
    // takes; each part of a cut one is measured again, as each is as high as its own content.
    function takeBackHeight(block) {
      if (!block.hasAttribute('data-pdf-drawn')) return;
      var scale = drawnScale(block);
      block.style.marginBottom = parseFloat(block.getAttribute('data-pdf-margin')) - block.offsetHeight * (1 - scale) + 'px';
    }

    function holdsFormula(block) {
      return block.classList.contains('katex') || block.classList.contains('katex-display') || block.querySelector('.katex') !== null;
    }

    function drawnScale(block) {
      var s = parseFloat(block.getAttribute('data-pdf-drawn'));
      return s > 0 ? s : 1;
    }

    // A table row higher than the page, alone on it: the lines of its cells that end below the
    // page's foot move into a copy of the row after it, so that the row is cut between lines
    // like a paragraph. False when nothing of it would stay or nothing would move (a row that
    // is one picture, or higher than its content): that row is scaled instead.
    function splitRow(row) {
      var top = row.closest('.pdf-page-content > *') || row;
      var z = zoomOf(top);
      var d = drawnScale(top);
      // A cut row reads from the top of each cell down, and goes on at the top of the next page.
      for (var v = 0; v < row.cells.length; v++) row.cells[v].style.verticalAlign = 'top';
      var foot = content.getBoundingClientRect().top + CONTENT_H;
      var kept = false;
      var moved = false;
      var cuts = [];
      for (var i = 0; i < row.cells.length; i++) {
        var cell = row.cells[i];
        var style = getComputedStyle(cell);
        var below = (parseFloat(style.paddingBottom) || 0) + (parseFloat(style.borderBottomWidth) || 0) + 1;
        var limit = foot - (lineHeightPx(row) + below) * z * d;
        var point = scan(cell, limit, z, d);
        cuts.push(null);
        if (!point) {
          if (hasContent(cell)) kept = true;
          continue;
        }
        point = outOfEmpty(cell, point);
        if (!startsAt(cell, point)) kept = true;
        cuts[i] = point;
        moved = true;
      }
      if (!kept || !moved) return false;
      var rest = row.cloneNode(false);
      for (var c = 0; c < row.cells.length; c++) {
        var from = row.cells[c];
        var to = from.cloneNode(false);
        if (cuts[c]) {
          var range = document.createRange();
          range.setStart(cuts[c].node, cuts[c].index);
          range.setEnd(from, from.childNodes.length);
          to.appendChild(range.extractContents());
        }
        rest.appendChild(to);
      }
      row.parentNode.insertBefore(rest, row.nextSibling);
      return true;
    }

    // Nodes a page break never goes through: drawn whole, scaled when higher than a page.
    function isUnit(el) {
      if (/^(IMG|SVG|CANVAS|VIDEO|IFRAME|OBJECT|EMBED|MATH|TR|HR)$/i.test(el.tagName)) return true;
      var c = el.classList;
      return !!c && (c.contains('katex') || c.contains('katex-display') || c.contains('mermaid'));
    }

    // Nodes that do not count as content before a break: a table's head and frame, a task's box.
    function significant(node) {
      if (node.nodeType === 3) return /\S/.test(node.nodeValue);
      if (node.nodeType !== 1) return false;
      return !/^(THEAD|COLGROUP|CAPTION|INPUT|BR)$/.test(node.tagName);
    }

    // The first boundary in the block after which its content lies below the page's budget,
    // moved out of every element it would leave empty (`raw`: where it was found); null when
    // nothing lies below.
    function findBreak(block) {
      var limit = content.getBoundingClientRect().top + CONTENT_H;
      var point = scan(block, limit, zoomOf(block), drawnScale(block));
      if (!point) return null;
      var out = outOfEmpty(block, point);
      return { node: out.node, index: out.index, raw: point };
    }

    // The boundary moved out of every element inside `block` that nothing significant
    // precedes it in.
    function outOfEmpty(block, point) {
      var node = point.node;
      var index = point.index;
      while (node !== block) {
        if (node.nodeType === 3) {
          if (/\S/.test(node.nodeValue.slice(0, index))) break;
        } else {
          var before = false;
          for (var i = 0; i < index && !before; i++) before = significant(node.childNodes[i]);
          if (before) break;
        }
        index = indexOf(node);
        node = node.parentNode;
      }
      return { node: node, index: index };
    }

    // Whether nothing of the block comes before the boundary.
    function startsAt(block, point) {
      if (point.node !== block) return false;
      for (var i = 0; i < point.index; i++) if (significant(block.childNodes[i])) return false;
      return true;
    }

    // The engine reports the boxes inside a zoomed block in unscaled pixels: `z` scales them
    // back to the page. Inside a block drawn smaller as a whole (`d`) it reports them as drawn,
    // and its line heights as laid out.
    function scan(el, limit, z, d) {
      for (var child = el.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === 3) {
          var cut = textCut(child, limit, z, d);
          if (cut) return cut;
          continue;
        }
        if (child.nodeType !== 1) continue;
        var box = child.getBoundingClientRect();
        if (!box.width && !box.height) continue;
        var bottom = box.bottom * z;
        // An inline element's box is its glyphs' height: its line box reaches half the
        // leading further.
        if (bottom <= limit && bottom + lineHeightPx(child) * z * d <= limit) continue;
        if (box.top * z >= limit || isUnit(child)) return { node: el, index: indexOf(child) };
        var inner = scan(child, limit, z, d);
        if (inner) return inner;
      }
      return null;
    }

    // The first character of a text node whose line box ends below the limit.
    function textCut(node, limit, z, d) {
      var text = node.nodeValue;
      if (!/\S/.test(text)) return null;
      var lineHeight = lineHeightPx(node.parentElement) * d;
      var below = function (index) {
        var bottom = lineBoxBottom(node, index, lineHeight);
        return bottom !== null && bottom * z > limit;
      };
      var last = lineBoxBottom(node, text.length - 1, lineHeight);
      if (last !== null && !(last * z > limit)) return null;
      if (below(0)) return { node: node, index: 0 };
      var low = 0;
      var high = text.length - 1;
      var found = -1;
      while (low <= high) {
        var mid = (low + high) >> 1;
        if (below(mid)) {
          found = mid;
          high = mid - 1;
        } else {
          low = mid + 1;
        }
      }
      if (found < 0) return null;
      // Never between the two halves of a surrogate pair.
      var code = text.charCodeAt(found);
      if (found > 0 && code >= 0xdc00 && code <= 0xdfff) found -= 1;
      return { node: node, index: found };
    }

    // Cuts the block at the boundary: what follows it moves into a copy of the block, inside
    // copies of the elements the boundary lies in. A cut table repeats its column widths and,
    // when asked, its header; a cut ordered list numbers on; the second half of a cut list
    // item shows no second marker. A table cut after its last row goes on with nothing: its
    // header is never repeated alone.
    function cutAt(block, point) {
      var chain = [block];
      for (var n = point.node; n !== block; n = n.parentNode) chain.splice(1, 0, n);
      var range = document.createRange();
      range.setStart(point.node, point.index);
      range.setEnd(block, block.childNodes.length);
      var rest = block.cloneNode(false);
      rest.appendChild(range.extractContents());
      var copy = rest;
      for (var i = 0; i < chain.length && copy; i++) {
        var original = chain[i];
        var inner = chain[i + 1];
        if (original.nodeType === 1 && original.tagName === 'TABLE' && copy.rows.length === 0) {
          if (copy === rest) while (rest.firstChild) rest.removeChild(rest.firstChild);
          else copy.parentNode.removeChild(copy);
          break;
        }
        if (original.nodeType === 1) continued(original, copy, inner && inner.nodeType === 1 && inner.tagName === 'LI');
        copy = copy.firstChild;
      }
      return rest;
    }

    function continued(original, copy, itemCut) {
      var tag = original.tagName;
      if (tag === 'TABLE') {
        var head = original.tHead;
        if (head && opts.repeatTableHeader) copy.insertBefore(head.cloneNode(true), copy.firstChild);
        var colgroup = original.querySelector(':scope > colgroup');
        if (colgroup) copy.insertBefore(colgroup.cloneNode(true), copy.firstChild);
      } else if (tag === 'OL' && !original.hasAttribute('reversed')) {
        var start = parseInt(original.getAttribute('start'), 10);
        if (!isFinite(start)) start = 1;
        var placed = 0;
        for (var c = original.firstElementChild; c; c = c.nextElementSibling) if (c.tagName === 'LI') placed++;
        copy.setAttribute('start', String(start + placed - (itemCut ? 1 : 0)));
      } else if (tag === 'LI') {
        copy.style.listStyleType = 'none';
      }
    }

    function lineBoxBottom(node, index, lineHeight) {
      try {
        var length = node.nodeValue.length;
        if (length === 0) return null;
        if (index > length - 1) index = length - 1;
        var range = document.createRange();
        range.setStart(node, index);
        range.setEnd(node, index + 1);
        var box = range.getBoundingClientRect();
        if (!box.width && !box.height) return null;
        var half = (lineHeight - box.height) / 2;
        return box.bottom + (half > 0 ? half : 0);
      } catch (e) {
        return null;
      }
    }

    function lineHeightPx(el) {
      if (!el) return 0;
      var style = getComputedStyle(el);
      var height = parseFloat(style.lineHeight);
      if (height > 0 && isFinite(height)) return height;
      var size = parseFloat(style.fontSize) * 1.2;
      return size > 0 && isFinite(size) ? size : 0;
    }

    // Every page is checked once laid out: whatever still reaches past its column on the
    // right or below its foot (a rounding, a block no break was found in) is scaled down to
    // it, so that nothing is cut at an edge.
    function settle(page) {
      var box = page.querySelector('.pdf-page-content');
      var frame = box.getBoundingClientRect();
      var children = Array.prototype.slice.call(box.children);
      children.forEach(function (child) {
        for (var pass = 0; pass < 4; pass++) {
          var wide = reach(child).right - frame.left;
          if (!(wide > frame.width + TOL)) break;
          drawSmaller(child, frame.width / wide, 990);
        }
      });
      for (var pass = 0; pass < 4 && children.length > 0; pass++) {
        var used = Math.max.apply(null, children.map(function (child) { return reach(child).bottom; })) - frame.top;
        if (!(used > CONTENT_H + TOL)) break;
        children.forEach(function (child) {
          drawSmaller(child, CONTENT_H / used, 990);
        });
      }
    }

    // How far right and down a block and everything inside it reach on the page.
    function reach(block) {
      var z = zoomOf(block);
      var own = block.getBoundingClientRect();
      var range = document.createRange();
      range.selectNodeContents(block);
      var inner = range.getBoundingClientRect();
      var empty = !inner.width && !inner.height;
      return { right: Math.max(own.right, empty ? own.right : inner.right) * z, bottom: Math.max(own.bottom, empty ? own.bottom : inner.bottom) * z };
    }

    // ---- run ----

    newPage();
    blocks.forEach(place);
    pages.forEach(settle);

    var total = pages.length;
    pages.forEach(function (page, i) {
      var footer = element('div', 'pdf-page-footer');
      var text = '第 ' + (i + 1) + ' 页 / 共 ' + total + ' 页';
      if (brand) {
        footer.className = 'pdf-page-footer has-brand';
        var number = element('span', 'pf-page');
        number.textContent = text;
        var mark = element('span', 'pf-brand');
        mark.textContent = BRAND_TEXT;
        footer.appendChild(number);
        footer.appendChild(mark);
      } else {
        footer.textContent = text;
      }
      page.appendChild(footer);
    });
  }

  window.addEventListener('load', paginate);
})();
