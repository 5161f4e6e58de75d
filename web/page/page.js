// The page: opens charts chosen or dropped, reads each through the module a
// slice at a time so the tab keeps answering, and shows the SVG picview
// writes, with its strings and counts; saves SVG, PNG or picview's PDF.

// Bytes copied into the module's memory per turn of the event loop, and
// objects per read of the module, after each of which the page gives the
// browser its turn, and per piece of the SVG written (pieces go on for
// PAINT_MS before the browser's turn).
const SLICE_BYTES = 1 << 20;
const OBJECTS_PER_READ = 500;
// Pixels left free below a fitted chart.
const FIT_MARGIN = 8;
// From this many objects on, the page paints the chart itself, in workers
// that tell how far they have come every PAINT_MS, to a PNG shown in the
// SVG's place: the browser would lay out and paint so large an SVG in one
// long task. Its bitmap is kept within PAINT_PIXELS.
const LARGE_PICTURE = 5000;
const PAINT_MS = 12;
const PAINT_PIXELS = 16 << 20;
// From this many strings on, the list makes only the rows in sight, and
// this many more either side.
const LONG_LIST = 500;
const ROWS_BEYOND = 10;
// Strings fetched from the module per turn.
const TEXT_RANGE = 2000;
// Zoom, relative to fitted: its bounds, a button's or key's step, and how
// much a pixel of wheel turns it (a pinch, which arrives as ctrl+wheel in
// small steps, more).
const ZOOM_MIN = 0.25;
const ZOOM_MAX = 16;
const ZOOM_STEP = 1.5;
const WHEEL_RATE = 0.002;
const PINCH_RATE = 0.01;

const $ = (selector, root = document) => root.querySelector(selector);
const statusLine = $("#status");
const charts = $("#charts");
const clearAll = $("#clear");

let picview;
try {
  picview = bindPicview(await createPicviewWasm({ wasmBinary: picviewWasmBinary() }));
} catch (e) {
  statusLine.textContent = `This browser cannot run the viewer: ${e.message ?? e}`;
  throw e;
}

// Gives the browser its turn (input, painting, other scripts) and goes on in
// a task of its own; a message, unlike a timer, is not held back 4 ms.
const waiting = [];
const turns = new MessageChannel();
turns.port1.onmessage = () => waiting.shift()();
const nextTurn = () =>
  new Promise((resolve) => {
    waiting.push(resolve);
    turns.port2.postMessage(0);
  });

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

function countsText(c) {
  return `${plural(c.lines, "line", "lines")}, ${plural(c.polygons, "polygon", "polygons")}, ` +
    `${plural(c.texts, "string", "strings")}`;
}

// What the search box asks for, as a pattern that finds it in any case; null
// while it is empty.
let finding = null;
function patternOf(query) {
  return query ? new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "giu") : null;
}

// The text, with what `pattern` finds in it marked.
function marked(text, pattern) {
  const out = document.createDocumentFragment();
  let at = 0;
  for (const m of pattern ? text.matchAll(pattern) : []) {
    if (m[0] === "") break;
    out.append(text.slice(at, m.index));
    const mark = document.createElement("mark");
    mark.textContent = m[0];
    out.append(mark);
    at = m.index + m[0].length;
  }
  out.append(text.slice(at));
  return out;
}

// How a string reads, by the degrees its baseline turns clockwise on the
// page; across, as most do, goes unsaid.
const READS = { 0: "", 90: "reads downward", 180: "upside down", 270: "reads upward" };
const readingOf = (angle) => READS[angle] ?? `turned ${angle}° clockwise`;

const XML_ENTITIES = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"' };
const SVG_NS = "http://www.w3.org/2000/svg";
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

// Lines of one colour and width stroked as one path, at most this many: a
// stroke each is most of a large chart's painting.
const LINES_PER_STROKE = 16;

// Draws the SVG picview writes (a background, then paths and strings in a
// group that gives the shared stroke and font), read from its `file`, onto
// `canvas`, `width` by `height` pixels, as the browser draws the document;
// gives the browser its turn every PAINT_MS through `turn`, which throws to
// stop.
async function paintSvg(file, head, canvas, width, height, turn) {
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext("2d");
  const box = (head.viewBox ?? `0 0 ${width} ${height}`).split(" ").map(Number);
  g.setTransform(width / box[2], 0, 0, height / box[3], (-box[0] * width) / box[2], (-box[1] * height) / box[3]);
  const page = g.getTransform();
  const attributes = (text) => Object.fromEntries([...text.matchAll(/([\w:-]+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
  const group = attributes(head.group);
  g.lineCap = group["stroke-linecap"] ?? "round";
  g.lineJoin = group["stroke-linejoin"] ?? "round";
  const rule = group["fill-rule"] === "evenodd" ? "evenodd" : "nonzero";
  const family = unescapeXml(group["font-family"] ?? "serif");
  const groupWidth = Number(group["stroke-width"] ?? 1);
  // A line, most of a large chart, is taken apart by the one pattern and
  // joins the path of those before it, with no path parsed.
  const elements = new RegExp(
    '<path d="M([-\\d.]+) ([-\\d.]+)L([-\\d.]+) ([-\\d.]+)" stroke="([^"]*)"(?: stroke-width="([^"]*)")?/>|' +
      '<path d="([^"]*)"([^>]*?)/>|<text ([^>]*)>([^<]*)</text>|<rect ([^>]*?)/>', "g");
  let until = performance.now() + PAINT_MS;
  let n = 0;
  let pen = "";
  let penWidth = NaN;
  let lines = 0;  // in the path not yet stroked
  const stroke = () => {
    if (lines > 0) g.stroke();
    lines = 0;
  };
  for await (const [section, done] of svgSections(file)) {
    for (const m of section.matchAll(elements)) {
      if (m[1] !== undefined) {
        const lineWidth = m[6] === undefined ? groupWidth : Number(m[6]);
        if (m[5] !== pen || lineWidth !== penWidth || lines === LINES_PER_STROKE) {
          stroke();
          // A colour is parsed each time it is set: only a change is.
          if (m[5] !== pen) g.strokeStyle = pen = m[5];
          g.lineWidth = penWidth = lineWidth;
        }
        if (lines++ === 0) g.beginPath();
        g.moveTo(Number(m[1]), Number(m[2]));
        g.lineTo(Number(m[3]), Number(m[4]));
      } else if (m[7] !== undefined) {
        stroke();
        const a = attributes(m[8]);
        const path = new Path2D(m[7]);
        if (a.fill && a.fill !== "none") {
          g.fillStyle = a.fill;
          g.fill(path, rule);
        }
        if (a.stroke && a.stroke !== "none") {
          g.strokeStyle = pen = a.stroke;
          g.lineWidth = penWidth = Number(a["stroke-width"] ?? groupWidth);
          g.stroke(path);
        }
      } else if (m[9] !== undefined) {
        stroke();
        const a = attributes(m[9]);
        const turned = /rotate\(([-\d.]+) ([-\d.]+) ([-\d.]+)\)/.exec(a.transform ?? "");
        if (turned) {
          const [angle, cx, cy] = turned.slice(1).map(Number);
          g.translate(cx, cy);
          g.rotate((angle * Math.PI) / 180);
          g.translate(-cx, -cy);
        }
        // A font is parsed each time it is set: only a change is.
        const font = `${a["font-size"]}px ${family}`;
        if (font !== g.font) g.font = font;
        g.textAlign = { middle: "center", end: "right" }[a["text-anchor"]] ?? "left";
        g.fillStyle = a.fill ?? "#000000";
        g.fillText(unescapeXml(m[10]), Number(a.x), Number(a.y));
        if (turned) g.setTransform(page);
      } else {
        stroke();
        const a = attributes(m[11]);
        g.fillStyle = a.fill;
        g.fillRect(Number(a.x), Number(a.y), Number(a.width), Number(a.height));
      }
      if (++n % 64 === 0 && performance.now() >= until) {
        stroke();
        await turn(done);
        until = performance.now() + PAINT_MS;
      }
    }
  }
  stroke();
}

// A large chart is painted by workers side by side, each a run of the
// document's elements on a transparent bitmap of its own; the bitmaps laid
// over one another in order give what one canvas painting them all gives.
const PAINTERS = Math.max(1, Math.min(2, (navigator.hardwareConcurrency || 2) - 1));
const painterUrl = URL.createObjectURL(new Blob([
  [`const SECTION_BYTES = ${SECTION_BYTES};`, `const LINES_PER_STROKE = ${LINES_PER_STROKE};`,
    `const PAINT_MS = ${PAINT_MS};`, `const XML_ENTITIES = ${JSON.stringify(XML_ENTITIES)};`,
    `const unescapeXml = ${unescapeXml};`, `const endOf = ${endOf};`, String(svgSections), String(paintSvg),
    `onmessage = async ({ data: { file, head, width, height } }) => {
      const canvas = new OffscreenCanvas(width, height);
      await paintSvg(file, head, canvas, width, height, async (done) => postMessage({ done }));
      const bitmap = canvas.transferToImageBitmap();
      postMessage({ bitmap }, [bitmap]);
    };`].join("\n"),
], { type: "text/javascript" }));

// Where the file may be cut into `parts` runs of whole elements: just after
// an element's end and its newline, which no string's text or attribute
// holds ("<" and ">" are escaped there).
async function elementCuts(file, parts) {
  const cuts = [0];
  for (let k = 1; k < parts; k++) {
    let at = Math.max(cuts.at(-1), Math.floor((file.size * k) / parts));
    for (let found = -1; found < 0 && at < file.size; ) {
      // A character a byte, so that where one is found is its offset.
      const text = new TextDecoder("latin1").decode(await file.slice(at, at + (64 << 10)).arrayBuffer());
      found = Math.min(...["/>\n", "</text>\n"].map((end) => {
        const i = text.indexOf(end);
        return i < 0 ? Infinity : i + end.length;
      }));
      if (found !== Infinity) {
        at += found;
      } else if (at + text.length >= file.size) {
        at = file.size;
      } else {
        // On, keeping enough to find an end cut in two.
        found = -1;
        at += text.length - 8;
      }
    }
    cuts.push(Math.min(at, file.size));
  }
  cuts.push(file.size);
  return cuts;
}

// paintSvg's picture, painted by PAINTERS workers; `turn` is given the share
// done as it grows and throws to stop them. Where workers cannot paint (no
// OffscreenCanvas, or none to be had), the page paints it itself.
class PainterFailed extends Error {}
async function paintApart(file, head, canvas, width, height, turn) {
  if (PAINTERS < 2 || typeof OffscreenCanvas !== "function") return paintSvg(file, head, canvas, width, height, turn);
  try {
    await paintInWorkers(file, head, canvas, width, height, turn);
  } catch (e) {
    if (!(e instanceof PainterFailed)) throw e;
    await paintSvg(file, head, canvas, width, height, turn);
  }
}

async function paintInWorkers(file, head, canvas, width, height, turn) {
  const cuts = await elementCuts(file, PAINTERS);
  const workers = [];
  const done = new Array(PAINTERS).fill(0);
  try {
    const bitmaps = await new Promise((resolve, reject) => {
      const got = [];
      let left = PAINTERS;
      for (let k = 0; k < PAINTERS; k++) {
        let worker;
        try {
          worker = new Worker(painterUrl);
        } catch (e) {
          reject(new PainterFailed(e.message));
          return;
        }
        workers.push(worker);
        worker.onerror = (e) => reject(new PainterFailed(e.message));
        worker.onmessage = ({ data }) => {
          if (data.bitmap) {
            got[k] = data.bitmap;
            if (--left === 0) resolve(got);
            return;
          }
          done[k] = data.done * (cuts[k + 1] - cuts[k]);
          turn(done.reduce((a, b) => a + b, 0) / file.size).catch(reject);
        };
        worker.postMessage({ file: file.slice(cuts[k], cuts[k + 1]), head, width, height });
      }
    });
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext("2d");
    for (const bitmap of bitmaps) {
      g.drawImage(bitmap, 0, 0);
      bitmap.close();
    }
  } finally {
    for (const worker of workers) worker.terminate();
  }
}

// The SVG as the module writes it, made into its file piece by piece: a few
// MB of pieces at a time become a Blob and are let go, so the document is
// never whole in the page's memory but in the file. Kept aside as they pass:
// the document's head and, while `withTexts`, each string's element, for
// the search.
const BLOB_PIECE = 2 << 20;
const HEAD_MOST = 64 << 10;
class SvgFile {
  constructor(withTexts) {
    this.withTexts = withTexts;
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
    if (this.piecesSize >= BLOB_PIECE) this.gather();
    if (this.headDone && !this.withTexts) return;
    const text = this.decoder.decode(bytes, { stream: true });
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
    this.pieces = [];
    this.piecesSize = 0;
  }

  // The whole document, the pieces let go.
  file() {
    if (this.pieces.length > 0) this.gather();
    return new Blob(this.blobs, { type: "image/svg+xml" });
  }
}

// A painted bitmap as a PNG to show; PNG decoding is off the page's thread.
const pngOf = (canvas) => new Promise((resolve) => canvas.toBlob(resolve, "image/png"));

// Thrown where a chart's reading stops because it was closed or cancelled.
class Stopped extends Error {}

// The name a saved file gets: the chart's, with the new extension.
function savedName(name, extension) {
  return `${name.replace(/\.pic$/i, "") || "chart"}.${extension}`;
}

class ChartView {
  constructor(file, chosen) {
    this.file = file;
    this.chosen = chosen;
    this.forced = false;
    this.closed = false;
    this.node = this.freshNode();
    charts.append(this.node);
  }

  // Gone from the page with all it holds: its image's URL, its SVG and its
  // strings; a read under way stops at its next turn.
  close() {
    this.closed = true;
    URL.revokeObjectURL(this.url);
    if (this.imageUrl !== this.url) URL.revokeObjectURL(this.imageUrl);
    clearTimeout(this.repaintTimer);
    this.url = this.imageUrl = "";
    this.svg = null;
    this.drawn = null;
    this.texts = null;
    // An image keeps the document it shows while its element lives.
    for (const img of this.node.querySelectorAll("img")) img.removeAttribute("src");
    this.node.remove();
    views.splice(views.indexOf(this), 1);
    updateChartList();
  }

  // Between the steps of a read: the browser's turn, then on unless the
  // chart was closed meanwhile.
  async turn() {
    await nextTurn();
    this.checkStop();
  }

  checkStop() {
    if (this.closed || this.cancelled) throw new Stopped();
  }

  // How far the read has come: `done` of `total`, or going on with no end
  // known yet when `total` is 0.
  progress(done, total) {
    const bar = $(".progress progress", this.node);
    if (total > 0) {
      bar.max = total;
      bar.value = done;
    } else {
      bar.removeAttribute("value");
    }
  }

  freshNode() {
    const node = $("#chart-template").content.firstElementChild.cloneNode(true);
    node.dataset.state = "waiting";
    $(".name", node).textContent = this.file.name;
    this.cancelled = false;
    $(".cancel", node).addEventListener("click", () => {
      this.cancelled = true;
      $(".cancel", node).disabled = true;
    });
    const close = $(".close", node);
    close.setAttribute("aria-label", `Close ${this.file.name}`);
    close.addEventListener("click", () => {
      const next = views[views.indexOf(this) + 1] ?? views[views.indexOf(this) - 1];
      this.close();
      statusLine.textContent = `Closed ${this.file.name}.`;
      (next ? next.node : input).focus();
    });
    this.zoom = 1;
    this.url = "";
    this.imageUrl = "";
    this.painted = 0;
    return node;
  }

  // Drawn afresh in place, as when first opened: the text encoding changed.
  redraw() {
    if (this.closed) return;
    const old = this.node;
    URL.revokeObjectURL(this.url);
    if (this.imageUrl !== this.url) URL.revokeObjectURL(this.imageUrl);
    this.node = this.freshNode();
    old.replaceWith(this.node);
    return this.show(this.forced);
  }

  state(text, state) {
    $(".state", this.node).textContent = text;
    if (state) this.node.dataset.state = state;
  }

  problem(text) {
    const p = $(".problem", this.node);
    p.textContent = text;
    p.hidden = false;
  }

  async show(force = false) {
    if (this.closed) return;
    let picture;
    $(".progress", this.node).hidden = false;
    try {
      picture = new picview.Picture(this.file.size);
      this.node.dataset.state = "loading";
      for (let offset = 0; offset < this.file.size; offset += SLICE_BYTES) {
        const slice = this.file.slice(offset, offset + SLICE_BYTES);
        picture.write(offset, new Uint8Array(await slice.arrayBuffer()));
        this.checkStop();
        this.state(`Loading… ${Math.round((100 * (offset + slice.size)) / this.file.size)}%`);
        this.progress(offset + slice.size, this.file.size);
      }
      picture.open();
      picture.check(force);
      this.forced = force;

      this.node.dataset.state = "reading";
      this.progress(0, 0);
      picture.start(OBJECTS_PER_READ);
      let ended = false;
      while (!ended) {
        ended = picture.read();
        const c = picture.counts;
        this.node.dataset.objects = String(c.lines + c.polygons + c.texts);
        this.state(`Reading… ${countsText(c)}`);
        await this.turn();
      }
      this.node.dataset.state = "drawing";
      const encoding = $("#encoding").value;
      const svg = new SvgFile(picture.counts.texts > 0);
      picture.beginSvg({ encoding, name: this.file.name });
      picture.start(OBJECTS_PER_READ, false);
      // Pieces of the SVG until PAINT_MS has gone, then the browser's turn.
      for (let drawn = 0, ended = false; !ended; ) {
        this.state(`Drawing… ${Math.min(drawn, this.node.dataset.objects)} objects`);
        this.progress(Math.min(drawn, this.node.dataset.objects), Number(this.node.dataset.objects));
        await this.turn();
        const until = performance.now() + PAINT_MS;
        do {
          ended = picture.read();
          svg.add(picture.takeSvg());
          drawn += OBJECTS_PER_READ;
        } while (!ended && performance.now() < until);
      }
      const texts = await this.textsOf(picture, encoding);
      if (picture.warning) this.problem(`Warning: ${picture.warning}; shown up to there.`);
      const c = picture.counts;
      if (c.lines + c.polygons + c.texts === 0) {
        const note = $(".note", this.node);
        note.textContent = `Nothing to show: ${force ? "read anyway, this file" : "this chart"} ` +
          "holds no line, polygon or string picview can draw.";
        note.hidden = false;
      }
      const outside = picture.outside({ encoding });
      // A small chart is on screen at once; a large one is painted first,
      // the bar and Cancel still there.
      if (!this.large(picture.counts)) $(".progress", this.node).hidden = true;
      await this.display(svg, picture.counts, texts, outside);
      $(".progress", this.node).hidden = true;
      this.state("", "shown");
      this.bringIntoView();
      // From the file chosen to the chart on screen, for the benchmarks.
      performance.measure(`picview shown ${this.file.name}`, { start: this.chosen });
    } catch (e) {
      if (this.closed) return;
      if (e instanceof Stopped) {
        $(".body", this.node).hidden = true;
        this.state("Cancelled: not read to the end.", "cancelled");
        return;
      }
      this.state("", "failed");
      if (e instanceof picview.PicviewError) {
        this.problem(`${e.message}.`);
        if (e.code === "ENOTPIC") this.offerForce();
      } else {
        this.problem(`Could not be read: ${e.message ?? e}.`);
      }
    } finally {
      $(".progress", this.node).hidden = true;
      picture?.close();
    }
  }

  // The strings the read kept, a range at a time with the browser's turn
  // between: a long list fetched at once holds the page up.
  async textsOf(picture, encoding) {
    const texts = [];
    for (let at = 0, count = picture.textCount; at < count; at += TEXT_RANGE) {
      if (at > 0) await this.turn();
      texts.push(...picture.textsIn(at, Math.min(count, at + TEXT_RANGE), { encoding }));
    }
    return texts;
  }

  // picview's --force: read a file that does not start like a chart.
  offerForce() {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = "Read it anyway";
    button.addEventListener("click", () => {
      button.remove();
      $(".problem", this.node).hidden = true;
      this.forced = true;
      this.show(true);
    });
    $(".problem", this.node).append(" ", button);
  }

  async display(svg, counts, texts, outside) {
    const body = $(".body", this.node);
    const img = $("img", this.node);
    this.svg = svg.file();
    this.head = svgHeadOf(svg.head);
    this.drawn = svg.texts;
    this.url = URL.createObjectURL(this.svg);
    this.width = this.head.width;
    this.height = this.head.height;
    this.isLarge = this.large(counts);
    img.width = this.width;
    img.height = this.height;
    if (!this.isLarge) this.imageUrl = img.src = this.url;
    // What a screen reader says for the chart: its first strings; the list
    // below has them all.
    const words = texts.map((t) => t.text.trim()).filter(Boolean);
    img.alt = `Chart ${this.file.name}: ${words.slice(0, 12).join(" · ")}${words.length > 12 ? " …" : ""}`;

    const save = $(".save-svg", this.node);
    save.href = this.url;
    save.download = savedName(this.file.name, "svg");
    $(".save-png", this.node).addEventListener("click", () => this.savePng());
    $(".save-pdf", this.node).addEventListener("click", () => this.savePdf());
    // A width put right clears what was said about it.
    $(".png-width", this.node).addEventListener("input", () => {
      if (this.pngWidth() !== null) this.pngProblem("");
    });

    $(".counts", this.node).textContent = countsText(counts);
    // Beside the chart: what it does not show for lying off the page.
    const warnings = $(".warnings", this.node);
    for (const message of [...outside.map((off) => off.message), outside.moreMessage]) {
      if (!message) continue;
      const item = document.createElement("li");
      item.textContent = `Warning: ${message}.`;
      warnings.append(item);
    }
    warnings.hidden = outside.length === 0;
    $(".strings summary", this.node).textContent = `Strings (${texts.length})`;
    this.texts = texts;
    this.listStrings();

    for (const b of this.node.querySelectorAll("[data-zoom]")) {
      b.addEventListener("click", () => this.zoomBy(b.dataset.zoom));
    }
    const view = $(".view", this.node);
    view.addEventListener("keydown", (e) => {
      const key = { "+": "in", "=": "in", "-": "out", "0": "fit" }[e.key];
      if (key && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        this.zoomBy(key);
      }
    });
    view.addEventListener("wheel", (e) => this.wheel(e), { passive: false });
    $(".full-screen", this.node).addEventListener("click", () => {
      if (document.fullscreenElement === this.node) document.exitFullscreen();
      else this.node.requestFullscreen().catch((e) => this.problem(`Full screen is not allowed here: ${e.message}.`));
    });
    this.pannable(view, img);
    body.hidden = false;
    this.zoomBy("fit");
    if (this.isLarge) await this.paint(true);
    updateChartList();
    if (finding) showFound();
    await img.decode().catch(() => {
      if (this.closed) throw new Stopped();
      throw new picview.PicviewError("EFAILED", "the browser could not draw this chart");
    });
  }

  listStrings() {
    const list = $(".strings ol", this.node);
    const rows = $(".strings .rows", this.node);
    list.replaceChildren();
    if (this.texts.length < LONG_LIST) {
      for (const t of this.texts) list.append(this.stringItem(t));
      return;
    }
    if (!rows.classList.contains("virtual")) {
      rows.classList.add("virtual");
      const again = () => requestAnimationFrame(() => this.texts && this.listInSight());
      rows.addEventListener("scroll", again, { passive: true });
      $(".strings", this.node).addEventListener("toggle", again);
    }
    this.listInSight();
  }

  // The rows of a long list that are in sight, and no others; none while
  // the list is closed.
  listInSight() {
    const list = $(".strings ol", this.node);
    const rows = $(".strings .rows", this.node);
    if (!$(".strings", this.node).open) {
      list.replaceChildren();
      return;
    }
    if (!this.rowHeight) {
      const probe = list.appendChild(this.stringItem(this.texts[0]));
      this.rowHeight = probe.offsetHeight || 24;
    }
    const h = this.rowHeight;
    list.style.height = `${this.texts.length * h}px`;
    const first = Math.max(0, Math.floor(rows.scrollTop / h) - ROWS_BEYOND);
    const last = Math.min(this.texts.length, Math.ceil((rows.scrollTop + rows.clientHeight) / h) + ROWS_BEYOND);
    const items = [];
    for (let i = first; i < last; i++) {
      const item = this.stringItem(this.texts[i]);
      item.value = i + 1;
      item.style.top = `${i * h}px`;
      items.push(item);
    }
    list.replaceChildren(...items);
  }

  stringItem(t) {
    const item = document.createElement("li");
    item.append(marked(t.text, finding));
    const where = document.createElement("span");
    where.className = "where";
    const reads = readingOf(t.angle);
    where.textContent = ` at ${t.x}, ${t.y} picture units${reads ? `, ${reads}` : ""}`;
    item.append(where);
    return item;
  }

  // Marks what the search box asks for in the list and over the chart;
  // returns how many strings have it.
  find() {
    if (!this.texts) return 0;
    this.listStrings();
    const sheet = $(".sheet", this.node);
    $(".marks", sheet)?.remove();
    if (!finding) return 0;
    const has = (text) => {
      finding.lastIndex = 0;
      return finding.test(text);
    };
    // The strings as the SVG draws them: each <text> element's source and
    // its words.
    const hits = this.drawn.filter((t) => has(t.text));
    if (hits.length > 0) {
      // The strings found, drawn unseen over the chart in its own units and
      // font, each behind a box the size the browser gives it.
      const viewBox = this.head.viewBox ?? `0 0 ${this.width} ${this.height}`;
      const group = this.head.group;
      const doc = new DOMParser().parseFromString(
        `<svg xmlns="${SVG_NS}" viewBox="${viewBox}" preserveAspectRatio="none">${group}` +
          `${hits.map((t) => t.source).join("")}</g></svg>`, "image/svg+xml");
      const marks = document.importNode(doc.documentElement, true);
      marks.setAttribute("class", "marks");
      marks.setAttribute("aria-hidden", "true");
      sheet.append(marks);
      for (const text of marks.querySelectorAll("text")) {
        const b = text.getBBox();
        const rect = document.createElementNS(SVG_NS, "rect");
        const pad = b.height * 0.1;
        for (const [k, v] of Object.entries({ x: b.x - pad, y: b.y - pad, width: b.width + 2 * pad, height: b.height + 2 * pad })) {
          rect.setAttribute(k, String(v));
        }
        if (text.hasAttribute("transform")) rect.setAttribute("transform", text.getAttribute("transform"));
        text.before(rect);
      }
    }
    return this.texts.filter((t) => has(t.text)).length;
  }

  large(counts) {
    return counts.lines + counts.polygons + counts.texts >= LARGE_PICTURE;
  }

  // A large chart painted by the page at the size it is shown (as far as
  // PAINT_PIXELS allows), in slices; a newer paint supersedes it. The first
  // paint shows how far it has come.
  async paint(first = false) {
    const img = $("img", this.node);
    const shown = img.getBoundingClientRect().width * devicePixelRatio;
    const width = Math.max(1, Math.round(Math.min(shown, Math.sqrt((PAINT_PIXELS * this.width) / this.height))));
    const height = Math.max(1, Math.round((width * this.height) / this.width));
    if (this.painted === width) return;
    const generation = (this.paints = (this.paints ?? 0) + 1);
    const canvas = document.createElement("canvas");
    const painting = (done) => {
      if (!first) return;
      this.state(`Painting… ${Math.round(done * 100)}%`, "painting");
      this.progress(done, 1);
    };
    painting(0);
    await paintApart(this.svg, this.head, canvas, width, height, async (done) => {
      painting(done);
      await this.turn();
      if (this.paints !== generation) throw new Stopped();
    });
    const blob = await pngOf(canvas);
    canvas.width = canvas.height = 0;
    this.checkStop();
    if (!blob) throw new picview.PicviewError("EFAILED", "the browser could not draw this chart");
    URL.revokeObjectURL(this.imageUrl);
    this.imageUrl = img.src = URL.createObjectURL(blob);
    this.painted = width;
    await img.decode();
  }

  // Zoomed, a large chart is painted again once the zoom has settled.
  repaintSoon() {
    clearTimeout(this.repaintTimer);
    this.repaintTimer = setTimeout(() => this.paint().catch(() => {}), 150);
  }

  // The chart being looked at comes to the top of the window, its name and
  // toolbar above it, fitted into what is left.
  bringIntoView() {
    this.applyZoom();
    if (document.activeElement === this.node) this.node.scrollIntoView({ block: "start" });
  }

  // Zoom is relative to the chart fitted into the window: as wide as the
  // view, and no taller than the window leaves below the chart's name and
  // toolbar.
  zoomBy(how) {
    if (how === "fit") this.zoomTo(1);
    else this.zoomTo(how === "in" ? this.zoom * ZOOM_STEP : this.zoom / ZOOM_STEP);
  }

  // The point of the chart under (x, y) in the window, the view's centre if
  // not given, stays where it is.
  zoomTo(zoom, x, y) {
    const view = $(".view", this.node);
    const img = $("img", this.node);
    const v = view.getBoundingClientRect();
    x ??= v.left + v.width / 2;
    y ??= v.top + v.height / 2;
    const before = img.getBoundingClientRect();
    const fx = (x - before.left) / before.width;
    const fy = (y - before.top) / before.height;
    this.zoom = Math.min(Math.max(zoom, ZOOM_MIN), ZOOM_MAX);
    this.applyZoom();
    const after = img.getBoundingClientRect();
    view.scrollLeft += after.left + fx * after.width - x;
    view.scrollTop += after.top + fy * after.height - y;
    $(".zoom-level", this.node).textContent =
      this.zoom === 1 ? "Fitted" : `${Math.round(this.zoom * 100)}% of fitted`;
  }

  // The wheel zooms the chart around the pointer; so does a pinch, which
  // the browser sends as a wheel with ctrl held, that the page would take
  // for its own zoom.
  wheel(e) {
    e.preventDefault();
    const pixels = e.deltaY * (e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? innerHeight : 1);
    this.zoomTo(this.zoom * Math.exp(-pixels * (e.ctrlKey ? PINCH_RATE : WHEEL_RATE)), e.clientX, e.clientY);
  }

  // Dragged, a chart larger than its view moves with the pointer; one that
  // fits is left to the browser's own drag of the image.
  pannable(view, img) {
    let from = null;
    img.addEventListener("dragstart", (e) => {
      if (view.classList.contains("pannable")) e.preventDefault();
    });
    view.addEventListener("pointerdown", (e) => {
      if (e.button !== 0 || !view.classList.contains("pannable")) return;
      e.preventDefault();
      view.focus({ preventScroll: true });
      view.setPointerCapture(e.pointerId);
      view.classList.add("panning");
      from = { x: e.clientX, y: e.clientY, left: view.scrollLeft, top: view.scrollTop };
    });
    view.addEventListener("pointermove", (e) => {
      if (!from) return;
      view.scrollLeft = from.left - (e.clientX - from.x);
      view.scrollTop = from.top - (e.clientY - from.y);
    });
    const end = () => {
      from = null;
      view.classList.remove("panning");
    };
    view.addEventListener("pointerup", end);
    view.addEventListener("pointercancel", end);
  }

  applyZoom() {
    const view = $(".view", this.node);
    if (!this.width || view.closest("[hidden]")) return;
    const above = view.getBoundingClientRect().top - this.node.getBoundingClientRect().top;
    const frame = view.offsetHeight - view.clientHeight;
    const tallest = Math.max(64, innerHeight - above - frame - FIT_MARGIN);
    view.style.maxHeight = `${tallest + frame}px`;
    const fitted = Math.min(view.clientWidth, (tallest * this.width) / this.height);
    $("img", this.node).style.width = `${Math.max(1, Math.floor(this.zoom * fitted))}px`;
    view.classList.toggle("pannable", view.scrollWidth > view.clientWidth || view.scrollHeight > view.clientHeight);
    // A large chart at a new size (a zoom, the window, full screen, or the
    // bar gone once painted) is painted again for it once it settles.
    if (this.isLarge && this.imageUrl) this.repaintSoon();
  }

  // The width asked for, or null when it is none a PNG can have.
  pngWidth() {
    const input = $(".png-width", this.node);
    const width = Number(input.value);
    const good = input.value !== "" && Number.isInteger(width) && width >= Number(input.min) && width <= Number(input.max);
    return good ? width : null;
  }

  // What keeps a PNG from being saved, under the toolbar; "" clears it.
  pngProblem(text) {
    const p = $(".png-problem", this.node);
    p.textContent = text;
    p.hidden = text === "";
    $(".png-width", this.node).setAttribute("aria-invalid", String(text !== ""));
  }

  async savePng() {
    const input = $(".png-width", this.node);
    const width = this.pngWidth();
    if (width === null) {
      this.pngProblem(`PNG width must be a whole number from ${input.min} to ${input.max}.`);
      input.focus();
      return;
    }
    this.pngProblem("");
    const height = Math.max(1, Math.round((width * this.height) / this.width));
    const canvas = document.createElement("canvas");
    if (this.isLarge) {
      // On the page's thread: a PNG may be wide, and each painter would
      // hold a bitmap of its size.
      await paintSvg(this.svg, this.head, canvas, width, height, nextTurn);
    } else {
      const image = new Image(width, height);
      image.src = this.url;
      await image.decode();
      canvas.width = width;
      canvas.height = height;
      canvas.getContext("2d").drawImage(image, 0, 0, width, height);
    }
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!blob) {
      this.pngProblem("The browser could not make a PNG this large; try a smaller width.");
      return;
    }
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = savedName(this.file.name, "png");
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
  }

  // The PDF picview render -f pdf writes, read from the file again; what the
  // face lacks is said under the toolbar.
  async savePdf() {
    const note = $(".pdf-note", this.node);
    let picture;
    try {
      const bytes = new Uint8Array(await this.file.arrayBuffer());
      picture = picview.Picture.of(bytes, bytes.length);  // the limit show() read it under
      picture.check(this.forced);
      const pdf = picture.pdf({ encoding: $("#encoding").value, name: this.file.name });
      note.textContent = picture.faceWarning ? `Warning: ${picture.faceWarning}.` : "";
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob([pdf], { type: "application/pdf" }));
      link.download = savedName(this.file.name, "pdf");
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
    } catch (e) {
      note.textContent = `No PDF: ${e.message ?? e}.`;
    } finally {
      picture?.close();
      note.hidden = note.textContent === "";
    }
  }
}

// One chart after another, so a big one does not starve the rest.
let queue = Promise.resolve();
const views = [];

// What depends on the charts open: "Close all" while there is one, and the
// gallery of them while there are several.
const gallery = $("#gallery");
function updateChartList() {
  clearAll.hidden = views.length === 0;
  gallery.hidden = views.length < 2;
  const list = $("ol", gallery);
  list.replaceChildren();
  if (gallery.hidden) return;
  for (const view of views) {
    const button = document.createElement("button");
    button.type = "button";
    if (view.imageUrl) {
      const img = document.createElement("img");
      img.src = view.imageUrl;
      img.alt = "";
      button.append(img);
    }
    const name = document.createElement("span");
    name.className = "thumb-name";
    name.textContent = view.file.name;
    button.append(name);
    button.addEventListener("click", () => goTo(view));
    const item = document.createElement("li");
    item.append(button);
    list.append(item);
  }
  markCurrent();
}

// The gallery's mark, and its one Tab stop, on the chart being looked at.
function markCurrent() {
  const at = views.indexOf(currentView());
  gallery.querySelectorAll("button").forEach((b, i) => {
    b.tabIndex = i === Math.max(at, 0) ? 0 : -1;
    b.setAttribute("aria-current", String(i === at));
  });
}
charts.addEventListener("focusin", markCurrent);

// The chart with the focus, else the first whose name is in the window.
function currentView() {
  return views.find((v) => v.node.contains(document.activeElement)) ??
    views.find((v) => v.node.getBoundingClientRect().bottom > 0);
}

// To a chart: at the top of the window, its view focused (so the zoom keys
// work at once), or the chart itself while it has none.
function goTo(view) {
  const area = $(".view", view.node);
  (area.closest("[hidden]") ? view.node : area).focus({ preventScroll: true });
  view.node.scrollIntoView({ block: "start" });
  view.applyZoom();
  markCurrent();
}

// j and k, or the arrow keys in the gallery, go from chart to chart; not
// while typing.
document.addEventListener("keydown", (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey || views.length === 0) return;
  if (e.target.closest("input, select, textarea")) return;
  const inGallery = gallery.contains(e.target);
  const keys = inGallery ? { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 } : {};
  const step = { j: 1, k: -1, ...keys }[e.key];
  if (!step) return;
  e.preventDefault();
  const buttons = [...gallery.querySelectorAll("button")];
  const at = inGallery ? buttons.indexOf(e.target.closest("button")) : views.indexOf(currentView() ?? views[0]);
  const next = views[Math.min(Math.max(at + step, 0), views.length - 1)];
  if (inGallery && e.key.startsWith("Arrow")) {
    buttons[views.indexOf(next)].focus();
  } else {
    goTo(next);
  }
});

clearAll.addEventListener("click", () => {
  const n = views.length;
  for (const view of [...views]) view.close();
  statusLine.textContent = `Closed ${plural(n, "chart", "charts")}.`;
  input.focus();
});
function open(files) {
  const chosen = performance.now();
  const list = [...files];
  if (list.length === 0) return;
  statusLine.textContent = `Opening ${plural(list.length, "file", "files")}…`;
  const opened = list.map((f) => new ChartView(f, chosen));
  views.push(...opened);
  updateChartList();
  opened[0].node.focus();
  for (const view of opened) queue = queue.then(() => view.show());
  queue = queue.then(() => {
    const kept = opened.filter((v) => !v.closed);
    if (kept.length === 0) return;
    const count = (state) => kept.filter((v) => v.node.dataset.state === state).length;
    const [failed, cancelled] = [count("failed"), count("cancelled")];
    statusLine.textContent = `Opened ${plural(kept.length - failed - cancelled, "chart", "charts")}` +
      (failed ? `; ${failed} could not be shown` : "") + (cancelled ? `; ${cancelled} cancelled` : "") + ".";
  });
}

addEventListener("resize", () => views.forEach((v) => v.applyZoom()));

// Escape leaves full screen where the browser does not see to it itself.
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && document.fullscreenElement) document.exitFullscreen().catch(() => {});
});

// Into full screen or out of it (the button, or Escape): the chart fitted
// to the new window, its button telling which way it goes.
document.addEventListener("fullscreenchange", () => {
  for (const view of views) {
    const full = document.fullscreenElement === view.node;
    $(".full-screen", view.node).textContent = full ? "Leave full screen" : "Full screen";
    view.applyZoom();
    if (full) $(".view", view.node).focus();
  }
});

// The search box: what it asks for is marked in every chart shown, a moment
// after the typing stops.
const find = $("#find");
let findTimer = 0;
find.addEventListener("input", () => {
  clearTimeout(findTimer);
  findTimer = setTimeout(() => {
    finding = patternOf(find.value);
    showFound();
  }, 150);
});

function showFound() {
  let strings = 0;
  let inCharts = 0;
  for (const view of views) {
    const n = view.find();
    strings += n;
    if (n > 0) inCharts++;
  }
  $("#found").textContent = !finding ? "" : strings === 0 ? "Not found."
    : `Found in ${plural(strings, "string", "strings")} of ${plural(inCharts, "chart", "charts")}.`;
}

// The charts already shown are drawn again in the new encoding.
$("#encoding").addEventListener("change", () => {
  const shown = views.filter((v) => v.node.dataset.state === "shown");
  if (shown.length === 0) return;
  statusLine.textContent = `Drawing ${plural(shown.length, "chart", "charts")} again…`;
  for (const view of shown) queue = queue.then(() => view.redraw());
  queue = queue.then(() => {
    statusLine.textContent = `Drawn again in ${$("#encoding").value}.`;
  });
});

const input = $("#files");
input.addEventListener("change", () => {
  open(input.files);
  input.value = "";
});

// A drag that starts on the page (a chart's image, most often) carries
// nothing to open: the browser would hand the image back as a file.
let draggingOwn = false;
document.addEventListener("dragstart", () => (draggingOwn = true));
document.addEventListener("dragend", () => (draggingOwn = false));
const drop = $("#drop");
for (const type of ["dragenter", "dragover"]) {
  document.addEventListener(type, (e) => {
    e.preventDefault();
    if (draggingOwn) e.dataTransfer.dropEffect = "none";
    else drop.classList.add("dragging");
  });
}
for (const type of ["dragleave", "drop"]) {
  document.addEventListener(type, () => drop.classList.remove("dragging"));
}
document.addEventListener("drop", (e) => {
  e.preventDefault();
  if (!draggingOwn) open(e.dataTransfer.files);
});
statusLine.textContent = "Ready.";
document.body.dataset.ready = "true";
