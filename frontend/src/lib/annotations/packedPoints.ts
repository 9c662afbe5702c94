// A stroke's points as a large sidecar hands them to the page: read off the page's thread into
// one flat array (what drawing and hit testing read), with the points' JSON text as the
// sidecar held them, which a save writes back as it is. The page then never holds one array
// per point, which its engine's collector would otherwise walk (and pause for) long after.

/**
 * A stroke's clean points (in block fractions, as `normaliseStroke` keeps them) and, for each
 * run of `INDEX_PIECE` segments, the box of its points: a hit test reads only the runs whose
 * box lies near the pointer, and a redraw reads the points from here, not from the record.
 * The points lie in one flat array (x and y in turn): a stroke of many thousand points then
 * costs the engine's collector one object, not one per point.
 */
export interface StrokeIndex {
  /** The length of the record's points when the index was made. */
  length: number;
  /** How many clean points `xy` holds. */
  count: number;
  xy: Float64Array;
  /** minX, minY, maxX, maxY of each piece. */
  boxes: Float64Array;
}

/** A record's `points` read elsewhere: its index, and its text as `JSON.stringify` writes the points. */
export class PackedPoints {
  constructor(
    readonly index: StrokeIndex,
    readonly json: string,
  ) {}

  /** Any other writer of the record gets the points themselves. */
  toJSON(): unknown {
    return JSON.parse(this.json);
  }
}
