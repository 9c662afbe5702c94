// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { GraphDataModel, ModelXmlSerializer } from '@maxgraph/core';
import {
  extractModel,
  formatStyle,
  MISSING_MODEL,
  parseStyle,
  readWrapper,
  serializeModel,
  withUniqueIds,
  wrapModel,
  type CellLike,
} from './codec';

/** A root, a layer and the given cells under it (plain objects shaped like maxGraph's cells). */
function model(cells: CellLike[]): CellLike {
  const root: CellLike = { id: '0', children: [] };
  const layer: CellLike = { id: '1', parent: root, children: cells };
  root.children = [layer];
  for (const c of cells) c.parent = layer;
  return root;
}

describe('serializeModel', () => {
  it('writes cells depth first with attributes in order, escaping and geometry children', () => {
    const a: CellLike = { id: 'a', value: 'Tom & "Jerry"\nline<2>', style: 'rounded=1;whiteSpace=wrap', vertex: true, geometry: { x: 40, y: 0, width: 140, height: 60 } };
    const b: CellLike = { id: 'b', value: "it's", vertex: true, visible: false, collapsed: true, connectable: false, geometry: { x: NaN, y: 10, width: 0, height: 0 } };
    const e: CellLike = {
      id: 'e',
      value: '',
      style: { baseStyleNames: ['text'], edgeStyle: 'orthogonalEdgeStyle', curved: '' },
      edge: true,
      source: a,
      target: b,
      geometry: {
        x: 0,
        y: 0,
        width: 0,
        height: 0,
        relative: true,
        sourcePoint: { x: 1, y: 2 },
        targetPoint: { x: 3, y: 4 },
        offset: { x: 0, y: -5 },
        points: [{ x: 5, y: 6 }, { x: 7, y: 8 }],
      },
    };
    expect(serializeModel(model([a, b, e]), 1)).toBe(
      [
        '  <mxGraphModel>',
        '    <root>',
        '      <mxCell id="0"/>',
        '      <mxCell id="1" parent="0"/>',
        '      <mxCell id="a" value="Tom &amp; &quot;Jerry&quot;&#10;line&lt;2&gt;" style="rounded=1;whiteSpace=wrap;" vertex="1" parent="1">',
        '        <mxGeometry x="40" width="140" height="60" as="geometry"/>',
        '      </mxCell>',
        '      <mxCell id="b" value="it&apos;s" vertex="1" parent="1" visible="0" collapsed="1" connectable="0">',
        '        <mxGeometry y="10" as="geometry"/>',
        '      </mxCell>',
        '      <mxCell id="e" style="text;edgeStyle=orthogonalEdgeStyle;" edge="1" parent="1" source="a" target="b">',
        '        <mxGeometry relative="1" as="geometry">',
        '          <mxPoint as="sourcePoint" x="1" y="2"/>',
        '          <mxPoint as="targetPoint" x="3" y="4"/>',
        '          <mxPoint as="offset" x="0" y="-5"/>',
        '          <Array as="points">',
        '            <mxPoint x="5" y="6"/>',
        '            <mxPoint x="7" y="8"/>',
        '          </Array>',
        '        </mxGeometry>',
        '      </mxCell>',
        '    </root>',
        '  </mxGraphModel>',
      ].join('\n'),
    );
  });

  it('gives "n1", "n2", … to missing and duplicate ids, skipping ids present, and references follow', () => {
    const x: CellLike = { id: 'n1', vertex: true };
    const dup: CellLike = { id: 'n1', vertex: true };
    const none: CellLike = { id: '', vertex: true };
    const n3: CellLike = { id: 'n3', vertex: true };
    const edge: CellLike = { edge: true, source: dup, target: none };
    const xml = serializeModel(model([x, dup, none, n3, edge]));
    expect(xml.split('\n').slice(4, 9)).toEqual([
      '    <mxCell id="n1" vertex="1" parent="1"/>',
      '    <mxCell id="n2" vertex="1" parent="1"/>',
      '    <mxCell id="n4" vertex="1" parent="1"/>',
      '    <mxCell id="n3" vertex="1" parent="1"/>',
      '    <mxCell id="n5" edge="1" parent="1" source="n2" target="n4"/>',
    ]);
  });
});

describe('style codec', () => {
  it.each([
    [';rounded;fillColor=#fff;label=a=b', { ignoreDefaultStyle: true, baseStyleNames: ['rounded'], fillColor: '#fff', label: 'a=b' }, ';rounded;fillColor=#fff;label=a=b;'],
    ['ellipse;whiteSpace=wrap;html=1;', { baseStyleNames: ['ellipse'], whiteSpace: 'wrap', html: '1' }, 'ellipse;whiteSpace=wrap;html=1;'],
    [' fontSize = 12 ; ;empty=', { fontSize: ' 12', empty: '' }, 'fontSize= 12;'],
    ['', {}, ''],
  ])('%j', (text, parsed, formatted) => {
    expect(parseStyle(text)).toEqual(parsed);
    expect(formatStyle(text)).toBe(formatted);
    expect(formatStyle(parseStyle(formatted))).toBe(formatted);
  });

  it('an object is copied, not shared', () => {
    const style = { baseStyleNames: ['a'], fillColor: 'red' };
    const copy = parseStyle(style);
    copy.baseStyleNames!.push('b');
    expect(style.baseStyleNames).toEqual(['a']);
  });
});

describe('wrapper and model extraction', () => {
  const file = [
    '<mxfile host="app" modified="x&amp;y">',
    '  <diagram id="p1" name="Page-1">',
    '    <mxGraphModel dx="800" grid="1"><root><mxCell id="0"/></root></mxGraphModel>',
    '  </diagram>',
    '</mxfile>',
  ].join('\n');

  it('reads the prefix and suffix of an mxfile and wraps a model in them', () => {
    const w = readWrapper(file)!;
    expect(w).toEqual({
      prefix: '<mxfile host="app" modified="x&amp;y">\n  <diagram id="p1" name="Page-1">\n',
      suffix: '\n  </diagram>\n</mxfile>',
    });
    expect(wrapModel('M', w)).toBe(w.prefix + 'M' + w.suffix);
    expect(wrapModel('M', null)).toBe('M');
    expect(readWrapper('<mxGraphModel><root/></mxGraphModel>')).toBeNull();
    expect(readWrapper('<mxfile><diagram>')).toBeNull();
  });

  it('extracts the first mxGraphModel; a malformed or compressed diagram has none', () => {
    expect(extractModel(file)).toBe('<mxGraphModel dx="800" grid="1"><root><mxCell id="0"/></root></mxGraphModel>');
    expect(() => extractModel('<mxfile><diagram>bVLLbsIwEPyaHPeQTE=</diagram></mxfile>')).toThrow(MISSING_MODEL);
    expect(() => extractModel('<mxGraphModel><root>')).toThrow(MISSING_MODEL);
  });
});

describe('round trips through the graph model keep what the block held', () => {
  function roundTrip(text: string): string {
    const data = new GraphDataModel();
    new ModelXmlSerializer(data).import(extractModel(text));
    const wrapper = readWrapper(text);
    return wrapModel(serializeModel(data.getRoot() as unknown as CellLike, wrapper ? 2 : 0), wrapper);
  }

  it('pages after the first stay verbatim after the edited one; the model element loses its attributes', () => {
    const page2 = '  <diagram id="p2" name="Two">\n    <mxGraphModel><root><mxCell id="0"/><mxCell id="z" parent="0"/></root></mxGraphModel>\n  </diagram>';
    const text = `<mxfile host="h">\n  <diagram id="p1">\n    <mxGraphModel dx="1"><root><mxCell id="0"/><mxCell id="1" parent="0"/></root></mxGraphModel>\n  </diagram>\n${page2}\n</mxfile>`;
    expect(roundTrip(text)).toBe(
      [
        '<mxfile host="h">',
        '  <diagram id="p1">',
        '    <mxGraphModel>',
        '      <root>',
        '        <mxCell id="0"/>',
        '        <mxCell id="1" parent="0"/>',
        '      </root>',
        '    </mxGraphModel>',
        '  </diagram>',
        page2,
        '</mxfile>',
      ].join('\n'),
    );
  });

  it('a relative geometry keeps its x and y', () => {
    const text =
      '<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/>' +
      '<mxCell id="a" vertex="1" parent="1"><mxGeometry x="10" y="20" width="30" height="40" as="geometry"/></mxCell>' +
      '<mxCell id="l" value="label" vertex="1" connectable="0" parent="a"><mxGeometry x="-0.5" y="12" relative="1" as="geometry"/></mxCell>' +
      '</root></mxGraphModel>';
    const out = roundTrip(text);
    expect(out).toContain('<mxCell id="l" value="label" vertex="1" parent="a" connectable="0">');
    expect(out).toContain('<mxGeometry relative="1" x="-0.5" y="12" as="geometry"/>');
  });

  it('a cell whose value is a user object is written back with it', () => {
    const text =
      '<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/>' +
      '<UserObject label="Docs" link="https://example.org/a?b=1&amp;c=2" id="u1"><mxCell style="rounded=1;" vertex="1" parent="1"><mxGeometry width="80" height="30" as="geometry"/></mxCell></UserObject>' +
      '</root></mxGraphModel>';
    expect(roundTrip(text).split('\n').slice(4, 9)).toEqual([
      '    <UserObject label="Docs" link="https://example.org/a?b=1&amp;c=2" id="u1">',
      '      <mxCell style="rounded=1;" vertex="1" parent="1">',
      '        <mxGeometry width="80" height="30" as="geometry"/>',
      '      </mxCell>',
      '    </UserObject>',
    ]);
    // and it reads back into the same model
    expect(roundTrip(roundTrip(text))).toBe(roundTrip(text));
  });
});

describe('withUniqueIds', () => {
  const cells = (ids: string[]) =>
    `<mxGraphModel><root>${ids.map((id, i) => `<mxCell id="${id}" value="v${i}"${i > 1 ? ' parent="1" vertex="1"' : ''}/>`).join('')}</root></mxGraphModel>`;
  const idsOf = (xml: string) => [...new DOMParser().parseFromString(xml, 'application/xml').querySelectorAll('[id]')].map((e) => e.id);

  it.each([
    ['unique ids stay as written', ['0', '1', 'a', 'b'], ['0', '1', 'a', 'b']],
    ['a repeated id: the first keeps it', ['0', '1', 'a', 'a'], ['0', '1', 'a', 'n1']],
    ['fresh ids skip ids present', ['0', '1', '1', 'n1', '1'], ['0', '1', 'n2', 'n1', 'n3']],
  ])('%s', (_name, ids, expected) => {
    expect(idsOf(withUniqueIds(cells(ids)))).toEqual(expected);
  });

  it('text without repeats comes back unchanged; a user object counts as an id holder', () => {
    const xml = cells(['0', '1', 'x']);
    expect(withUniqueIds(xml)).toBe(xml);
    const withObject = '<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/><UserObject id="1" label="L"><mxCell parent="1" vertex="1"/></UserObject></root></mxGraphModel>';
    expect(idsOf(withUniqueIds(withObject))).toEqual(['0', '1', 'n1']);
  });

  it('a model with a repeated id imports where it failed before', () => {
    const xml = cells(['0', '1', '2', '2']);
    expect(() => new ModelXmlSerializer(new GraphDataModel()).import(xml)).toThrow(/Duplicate ID/);
    const model = new GraphDataModel();
    new ModelXmlSerializer(model).import(withUniqueIds(xml));
    expect([model.getCell('2')?.getValue(), model.getCell('n1')?.getValue()]).toEqual(['v2', 'v3']);
  });
});
