/** The bytes of a file, as read from disk, fetched or taken from a file input. */
export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;

export interface ReadOptions {
  /** Read a file that does not begin like a Lotus PIC chart (picview's --force). */
  force?: boolean;
  /** The character set of the chart's strings, an iconv name; "CP437" (what DOS wrote) by default. */
  encoding?: string;
  /**
   * The most bytes read, as picview's --input-limit for what it holds in memory: 64 MiB
   * (67108864) by default, at most 1 GiB (1073741824). A larger file is refused with EFBIG.
   */
  inputLimit?: number;
}

export interface RenderOptions extends ReadOptions {
  /** Width in pixels; the height follows the frame's proportions unless also given. */
  width?: number;
  /** Height in pixels; the width follows unless also given. */
  height?: number;
  /** Pixels per inch of the picture's 5.33 x 3.85 inch frame when no size is given; 96 by default. */
  dpi?: number;
  /** "white", "transparent" or "#RRGGBB"; the chart's own background by default, as picview has it. */
  background?: string;
  /** The file's name, for the document's description and its metadata, as picview writes them; none by default. */
  name?: string;
  /**
   * Called with each warning in picview's words: an object that lies wholly outside the page
   * (and so is not drawn), then a chart that is cut off and drawn up to the cut, then (PDF)
   * the characters the text face lacks, drawn as its missing glyph and kept as text.
   */
  onWarning?: (warning: string) => void;
}

/** The options of an SVG: render's defaults. */
export interface SvgOptions extends RenderOptions {
  format?: "svg";
}

/** The options of a PDF, as picview render -f pdf takes them. */
export interface PdfOptions extends RenderOptions {
  format: "pdf";
  /** "1b" (PDF/A-1b, the default; a plain PDF for a transparent background) or "none". */
  pdfa?: "1b" | "none";
  /**
   * The creation and modification date the PDF records, as picview's SOURCE_DATE_EPOCH: a
   * Date or whole seconds since 1970, up to the end of 9999; none by default.
   */
  created?: Date | number;
}

/** One string of the chart and how it is drawn, as `picview text --json` lists it. */
export interface PlacedText {
  /** Its place among the chart's strings, from 0. */
  index: number;
  text: string;
  /** Where it stands, in picture units (y grows upwards). */
  x: number;
  y: number;
  /** Degrees the baseline is turned clockwise on the page. */
  angle: number;
  alignment: {
    horizontal: "left" | "centre" | "right";
    vertical: "top" | "bottom" | "baseline";
    /** The alignment value the module sent. */
    value: number;
  };
  /** The character cell's height in picture units. */
  size: number;
  /** "#RRGGBB". */
  color: string;
}

/** An object of the chart that lies wholly outside the page, as `picview identify --json` lists it. */
export interface OffPage {
  kind: "line" | "polygon" | "string";
  /** Its place in drawing order, from 0. */
  object: number;
  /** A string's text, decoded. */
  text?: string;
  /** picview's warning, such as `string "YAXIS" (object 9) lies wholly outside the page`. */
  message: string;
}

export interface ObjectCounts {
  lines: number;
  polygons: number;
  texts: number;
}

export type Identified =
  | {
      isPic: true;
      size: number;
      /** "full" when the whole 17-byte header matches, "first 12 bytes" when only those do. */
      header: "full" | "first 12 bytes";
      counts: ObjectCounts;
      /** How the picture ended, when not at its usual end byte. */
      warning?: string;
      /** The objects that lie wholly outside the page: the first 100 of them. */
      warnings: OffPage[];
      /** How many more lie outside, when there are more. */
      moreWarnings?: number;
    }
  | {
      isPic: false;
      size: number;
      /** "empty file" or "not a Lotus PIC file". */
      reason: string;
      counts: null;
      warnings: [];
    };

/**
 * The chart as SVG, the same bytes `picview render -f svg` writes for the same options; with
 * `format: "pdf"`, as the PDF `picview render -f pdf` writes.
 */
export function render<O extends SvgOptions | PdfOptions = SvgOptions>(
  bytes: Bytes,
  options?: O,
): O extends PdfOptions ? Uint8Array : string;

export interface RenderToOptions {
  /** End the stream once the document is written; true by default. */
  end?: boolean;
}

/** The least of a Node stream.Writable that renderTo writes to. */
export interface WritableLike {
  write(chunk: Uint8Array): boolean;
  end(callback?: (error?: Error | null) => void): unknown;
  on(event: string, listener: (...args: any[]) => void): unknown;
  once(event: string, listener: (...args: any[]) => void): unknown;
  off(event: string, listener: (...args: any[]) => void): unknown;
}

/**
 * The same SVG (or PDF) as render, written to `output` (a Node stream.Writable) as it is made, in
 * pieces, waiting whenever the stream asks to: for charts whose SVG is too large to
 * hold. Resolves once the stream is ended (or, with `end: false`, once the last piece is
 * written); a failure rejects with a PicviewError and leaves the stream as it is.
 */
export function renderTo(
  bytes: Bytes,
  output: WritableLike,
  options?: (SvgOptions | PdfOptions) & RenderToOptions,
): Promise<void>;

/** Every string of the chart, in drawing order, with its place. */
export function text(bytes: Bytes, options?: ReadOptions): PlacedText[];

/** Whether the bytes are a Lotus PIC chart, and what it holds; `encoding` decodes the strings of `warnings`. */
export function identify(bytes: Bytes, options?: Pick<ReadOptions, "encoding" | "inputLimit">): Identified;

/** The package's version, which is picview's. */
export const version: string;

/** What every call throws: `code` is EEMPTY, ENOTPIC, EINVAL, EFBIG, ENOMEM or EFAILED. */
export class PicviewError extends Error {
  readonly code: "EEMPTY" | "ENOTPIC" | "EINVAL" | "EFBIG" | "ENOMEM" | "EFAILED";
}
