// The SVG picview writes, as a file: made piece by piece as the module
// writes it, and read back a section at a time.

const XML_ENTITIES = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"' };
const unescapeXml = (text) => text.replace(/&(amp|lt|gt|quot);/g, (e) => XML_ENTITIES[e]);

// The SVG's text a section at a time, each ending where an element does,
// with the share of the file read so far: no whole document is made one
// string. An element ends at "/>" or "</text>"; neither can be in a
// string's text or an attribute, where "<" and ">" are escaped.
const SECTION_BYTES = 1 << 20;
const endOf = (text, tag) => {
  const at = text.lastIndexOf(tag);
  return at < 0 ? 0 : at + tag.length;
};
async function* svgSections(file) {
  const decoder = new TextDecoder("utf-8");
  let carry = "";
  // Read back in large slices: each read of a Blob waits on the browser.
  for (let at = 0; at < file.size; at += SECTION_BYTES) {
    const bytes = await file.slice(at, at + SECTION_BYTES).arrayBuffer();
    const text = carry + decoder.decode(bytes, { stream: at + SECTION_BYTES < file.size });
    const closed = Math.max(endOf(text, "/>"), endOf(text, "</text>"));
    carry = text.slice(closed);
    yield [text.slice(0, closed), Math.min(1, (at + SECTION_BYTES) / file.size)];
  }
  if (carry) yield [carry, 1];
}

// What the document's head says: its size, view and shared style.
function svgHeadOf(head) {
  const size = /<svg[^>]* width="(\d+)" height="(\d+)"/.exec(head);
  return {
    width: Number(size?.[1] ?? 512),
    height: Number(size?.[2] ?? 370),
    viewBox: /<svg[^>]* viewBox="([^"]+)"/.exec(head)?.[1] ?? null,
    group: /<g\b[^>]*>/.exec(head)?.[0] ?? "<g>",
  };
}

// The SVG as the module writes it, made into its file piece by piece: a
// megabyte or so of pieces at a time become a Blob and are let go, so the
// document is never whole in the page's memory but in the file. Each of
// those Blobs ends where an element does, so that a painter can take it on
// its own while the rest is being written, and is handed to `made` as it is
// (smaller runs cost a painter more than they save; larger ones leave more
// to paint once the writing is over). Kept aside as they pass: the
// document's head and, while `withTexts`, each string's element, for the
// search.
const BLOB_PIECE = 1 << 20;
const HEAD_MOST = 64 << 10;
// An element's end and its newline (">\n"), which no string's text or
// attribute holds: ">" is escaped there.
const endsElement = (bytes) => bytes.at(-1) === 0x0a && bytes.at(-2) === 0x3e;
class SvgFile {
  constructor(withTexts, made = () => {}) {
    this.withTexts = withTexts;
    this.made = made;
    this.blobs = [];
    this.pieces = [];
    this.piecesSize = 0;
    this.decoder = new TextDecoder("utf-8");
    this.head = "";
    this.headDone = false;
    this.carry = "";
    this.texts = [];
  }

  add(bytes) {
    if (bytes.length === 0) return;
    this.pieces.push(bytes);
    this.piecesSize += bytes.length;
    if (!this.headDone || this.withTexts) this.keepAside(this.decoder.decode(bytes, { stream: true }));
    if (this.piecesSize >= BLOB_PIECE && endsElement(bytes)) this.gather();
  }

  keepAside(text) {
    if (!this.headDone) {
      this.head += text;
      this.headDone = /<g\b[^>]*>/.test(this.head) || this.head.length > HEAD_MOST;
    }
    if (!this.withTexts) return;
    const section = this.carry + text;
    const closed = endOf(section, "</text>");
    for (const m of section.slice(0, closed).matchAll(/<text\b[^>]*>([^<]*)<\/text>/g)) {
      this.texts.push({ source: m[0], text: unescapeXml(m[1]) });
    }
    // Of what follows, only the last element may be a string not yet whole.
    const rest = section.slice(closed);
    this.carry = rest.slice(Math.max(0, rest.lastIndexOf("<")));
  }

  gather() {
    this.blobs.push(new Blob(this.pieces));
    this.made(this.blobs.at(-1));
    this.pieces = [];
    this.piecesSize = 0;
  }

  // The whole document, the pieces let go.
  file() {
    if (this.pieces.length > 0) this.gather();
    return new Blob(this.blobs, { type: "image/svg+xml" });
  }
}
