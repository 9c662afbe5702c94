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
    // column (a table of many columns, even with its cells wrapped) is scaled down to fit.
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
      // A scaled block's borders keep their pixel: measured again, it is scaled again, a
      // few times at most, until it fits.
      var wide = blocks;
      for (var pass = 0; pass < 4 && wide.length > 0; pass++) {
        var widths = wide.map(function (block) {
          var w = Math.max(block.scrollWidth, block.getBoundingClientRect().width);
          var inner = block.firstElementChild;
          if (inner && block.tagName === 'DIV') w = Math.max(w, inner.scrollWidth, inner.getBoundingClientRect().width);
          return w * zoomOf(block);
        });
        wide = wide.filter(function (block, i) {
          if (!(widths[i] > room + TOL)) return false;
          block.style.zoom = String(Math.floor(((zoomOf(block) * room) / widths[i]) * 1000) / 1000);
          return true;
        });
      }
      article.style.width = '';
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

    function takeTrailingHeading() {
      var last = content.lastElementChild;
      if (!last || !isHeading(last)) return null;
      content.removeChild(last);
      var entry = outline[outline.length - 1];
      if (entry && entry.title === normalised(last.textContent)) outline.pop();
      return last;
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
      } else if (tag === 'TABLE') {
        placeParts(block, TABLES, false);
      } else if (wrappedTable(block)) {
        // The renderer's table: a wrapper holding one table, split like a bare table.
        placeParts(block, WRAPPED_TABLES, false);
      } else if (tag === 'UL' || tag === 'OL') {
        placeParts(block, LISTS, false);
      } else if (tag === 'P' || tag === 'BLOCKQUOTE' || tag === 'PRE' || tag === 'DIV') {
        var whole =
          !hasContent(block) ||
          block.querySelector('svg, canvas, .katex-display, .mermaid, table') ||
          (block.querySelector('img') && (block.textContent || '').replace(/\s/g, '').length < 2);
        // A scaled block is not cut into lines: its text is measured in unscaled pixels.
        if (whole || zoomOf(block) !== 1) placeAtomic(block);
        else placeText(block);
      } else {
        placeAtomic(block);
      }
    }

    function wrappedTable(block) {
      if (block.tagName !== 'DIV' || !block.classList.contains('table-wrap')) return false;
      var only = block.firstElementChild;
      return !!only && only === block.lastElementChild && only.tagName === 'TABLE';
    }

    function placeAtomic(block) {
      if (tryFit(block)) {
        note(block);
        return;
      }
      var heading = takeTrailingHeading();
      if (content.lastElementChild) newPage();
      appendCarry(heading);
      content.appendChild(block);
      note(block);
    }

    function moveWhole(block) {
      detach(block);
      var heading = takeTrailingHeading();
      if (content.lastElementChild) newPage();
      appendCarry(heading);
      content.appendChild(block);
    }

    // ---- tables and lists: split between body rows or items ----

    var TABLES = {
      splits: function () {
        return opts.allowTableBreak;
      },
      parts: function (table) {
        var rows = [];
        for (var i = 0; i < table.tBodies.length; i++) rows = rows.concat(Array.prototype.slice.call(table.tBodies[i].rows));
        return rows;
      },
      hasHeader: function (table) {
        return !!table.tHead;
      },
      build: function (shell, rows, withHeader) {
        var table = shell.cloneNode(false);
        var colgroup = shell.querySelector(':scope > colgroup');
        if (colgroup) table.appendChild(colgroup.cloneNode(true));
        if (withHeader && shell.tHead) table.appendChild(shell.tHead.cloneNode(true));
        var body = document.createElement('tbody');
        rows.forEach(function (row) {
          body.appendChild(row);
        });
        table.appendChild(body);
        return table;
      },
      repeatHeader: function () {
        return opts.repeatTableHeader;
      },
      renumber: function () {},
    };

    // A table inside its wrapper: the wrapper's shell holds the rebuilt table.
    var WRAPPED_TABLES = {
      splits: TABLES.splits,
      parts: function (wrap) {
        return TABLES.parts(wrap.firstElementChild);
      },
      hasHeader: function (wrap) {
        return TABLES.hasHeader(wrap.firstElementChild);
      },
      build: function (shell, rows, withHeader) {
        var wrap = shell.cloneNode(false);
        wrap.appendChild(TABLES.build(shell.firstElementChild, rows, withHeader));
        return wrap;
      },
      repeatHeader: TABLES.repeatHeader,
      renumber: function () {},
    };

    var LISTS = {
      splits: function () {
        return true;
      },
      parts: function (list) {
        return Array.prototype.filter.call(list.children, function (child) {
          return child.tagName === 'LI';
        });
      },
      hasHeader: function () {
        return false;
      },
      build: function (shell, items) {
        var list = shell.cloneNode(false);
        items.forEach(function (item) {
          list.appendChild(item);
        });
        return list;
      },
      repeatHeader: function () {
        return false;
      },
      // A continued ordered list numbers on from the items before it.
      renumber: function (shell, continuation, placedCount) {
        if (shell.tagName !== 'OL' || shell.hasAttribute('reversed')) return;
        var start = parseInt(shell.getAttribute('start'), 10);
        if (!isFinite(start)) start = 1;
        continuation.setAttribute('start', String(start + placedCount));
      },
    };

    // `retried`: the block stands on a page that held nothing before it.
    function placeParts(block, kind, retried) {
      var parts = kind.parts(block);
      if (!kind.splits() || parts.length <= 1) {
        placeAtomic(block);
        return;
      }
      if (tryFit(block)) return;
      content.appendChild(block);
      var carried = [];
      while (!fits() && parts.length > 1) {
        var last = parts.pop();
        detach(last);
        carried.unshift(last);
      }
      if (!fits() && !retried) {
        // Not even the first row or item fits here: try it again on a page of its own.
        detach(block);
        var rebuilt = kind.build(block, parts.concat(carried), kind.hasHeader(block));
        if (content.lastElementChild) newPage();
        placeParts(rebuilt, kind, true);
        return;
      }
      // The block keeps the parts that fit; on a page of its own a first part higher than
      // the page stays alone and is clipped, and the rest goes on on the next page.
      if (carried.length === 0) return;
      var continuation = kind.build(block, carried, kind.repeatHeader());
      kind.renumber(block, continuation, parts.length);
      newPage();
      placeParts(continuation, kind, true);
    }

    // ---- text blocks: cut at the first line that does not fit ----

    function placeText(block) {
      content.appendChild(block);
      if (fits()) return;
      var rest = splitTextBlock(block);
      if (!rest) {
        moveWhole(block);
        return;
      }
      if (!hasContent(block)) {
        while (rest.firstChild) block.appendChild(rest.firstChild);
        if (content.children.length > 1) {
          detach(block);
          newPage();
          placeText(block);
        }
        return;
      }
      newPage();
      placeText(rest);
    }

    function splitTextBlock(block) {
      try {
        if (!block.firstChild) return null;
        var cut = findCut(block);
        if (!cut) return null;
        var range = document.createRange();
        range.setStart(cut.node, cut.index);
        range.setEnd(block, block.childNodes.length);
        var moved = range.extractContents();
        if (!moved.firstChild) return null;
        var rest = block.cloneNode(false);
        rest.appendChild(moved);
        return rest;
      } catch (e) {
        return null;
      }
    }

    function findCut(block) {
      var limit = content.getBoundingClientRect().top + CONTENT_H;
      var walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT, null);
      for (var node = walker.nextNode(); node; node = walker.nextNode()) {
        var text = node.nodeValue;
        if (!/\S/.test(text)) continue;
        var lineHeight = lineHeightPx(node.parentElement);
        var first = lineBoxBottom(node, 0, lineHeight);
        if (first === null) continue;
        if (first > limit) return { node: node, index: 0 };
        var last = lineBoxBottom(node, text.length - 1, lineHeight);
        if (last !== null && !(last > limit)) continue;
        var low = 0;
        var high = text.length - 1;
        var found = -1;
        while (low <= high) {
          var mid = (low + high) >> 1;
          var bottom = lineBoxBottom(node, mid, lineHeight);
          if (bottom !== null && bottom > limit) {
            found = mid;
            high = mid - 1;
          } else {
            low = mid + 1;
          }
        }
        if (found >= 0) {
          // Never between the two halves of a surrogate pair.
          var code = text.charCodeAt(found);
          if (found > 0 && code >= 0xdc00 && code <= 0xdfff) found -= 1;
          return { node: node, index: found };
        }
      }
      return null;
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

    // ---- run ----

    newPage();
    blocks.forEach(place);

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
