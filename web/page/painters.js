// The painters of large charts: the SVG's file drawn onto a canvas by the
// page itself, element by element, on its own thread or in workers.

// How long the page's own work (its painter, the SVG's writing) goes on
// before it gives the browser its turn.
const PAINT_MS = 12;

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

// A large chart is painted by workers side by side, each run of whole
// elements the file is made of (SvgFile's Blobs) on a transparent layer of
// its own; the layers laid over one another in order give what one canvas
// painting them all gives. Runs are handed out as they are written, so the
// painting goes on while the rest of the document is being written.
// Each painter of a long run of lines holds some 50 MB while the page
// holds the file and the module's memory of a huge chart, so from
// HUGE_PICTURE objects on there are two.
const PAINTERS = Math.max(1, Math.min(6, (navigator.hardwareConcurrency || 2) - 1));
const HUGE_PICTURE = 2_000_000;
const paintersFor = (objects) => (objects < HUGE_PICTURE ? PAINTERS : Math.min(2, PAINTERS));
const painterUrl = URL.createObjectURL(new Blob([
  [`const SECTION_BYTES = ${SECTION_BYTES};`, `const LINES_PER_STROKE = ${LINES_PER_STROKE};`,
    `const PAINT_MS = ${PAINT_MS};`, `const XML_ENTITIES = ${JSON.stringify(XML_ENTITIES)};`,
    `const unescapeXml = ${unescapeXml};`, `const endOf = ${endOf};`, String(svgSections), String(paintSvg),
    `let canvas = null;
    onmessage = async ({ data: { index, run, head, width, height } }) => {
      canvas ??= new OffscreenCanvas(width, height);
      await paintSvg(run, head, canvas, width, height, async () => {});
      const layer = canvas.transferToImageBitmap();
      postMessage({ index, layer }, [layer]);
    };`].join("\n"),
], { type: "text/javascript" }));

// Thrown where workers cannot paint (none to be had, or one failed); the
// page then paints the chart itself.
class PainterFailed extends Error {}

// paintSvg's picture, `width` by `height`, from the runs given to add() and
// the last one's end(), painted by `painters` workers; done() gives the
// canvas once every layer is laid.
class LayerPainting {
  constructor(head, width, height, painters) {
    if (painters < 2 || typeof OffscreenCanvas !== "function") throw new PainterFailed("no workers");
    Object.assign(this, { head, width, height, painters });
    this.canvas = document.createElement("canvas");
    this.canvas.width = width;
    this.canvas.height = height;
    this.runs = [];
    this.given = 0;
    this.layers = [];
    this.laid = 0;
    this.total = Infinity;
    this.laidOne = () => {};
    this.finished = new Promise((resolve, reject) => Object.assign(this, { resolve, reject }));
    this.finished.catch(() => {});
    this.idle = [];
    this.workers = [];
    try {
      for (let k = 0; k < painters; k++) {
        const worker = new Worker(painterUrl);
        this.workers.push(worker);
        this.idle.push(worker);
        worker.onerror = (e) => this.fail(new PainterFailed(e.message));
        worker.onmessage = ({ data: { index, layer } }) => {
          this.layers[index] = layer;
          this.idle.push(worker);
          this.lay();
          this.handOut();
        };
      }
    } catch (e) {
      this.cancel();
      throw new PainterFailed(e.message);
    }
  }

  add(run) {
    this.runs.push(run);
    this.handOut();
  }

  // No run after those given.
  end() {
    this.total = this.given + this.runs.length;
    this.lay();
  }

  // Runs to idle workers, so many ahead of the layers laid that the layers
  // waiting for those before them stay few.
  handOut() {
    while (this.idle.length > 0 && this.runs.length > 0 && this.given - this.laid < 2 * this.painters) {
      const { head, width, height } = this;
      this.idle.shift().postMessage({ index: this.given++, run: this.runs.shift(), head, width, height });
    }
  }

  lay() {
    const g = this.canvas.getContext("2d");
    for (let layer; (layer = this.layers[this.laid]); this.laid++) {
      g.drawImage(layer, 0, 0);
      layer.close();
      this.layers[this.laid] = null;
      this.laidOne();
    }
    if (this.laid === this.total) {
      this.stopWorkers();
      this.resolve(this.canvas);
    }
  }

  // The canvas, painted whole; `turn` is given the share of the layers laid
  // as it grows and throws to stop.
  done(turn) {
    this.laidOne = () => {
      if (this.total !== Infinity) turn(this.laid / this.total).catch((e) => this.fail(e));
    };
    return this.finished;
  }

  fail(e) {
    this.cancel();
    this.canvas.width = this.canvas.height = 0;
    this.reject(e);
  }

  // Stopped, all it holds let go.
  cancel() {
    this.stopWorkers();
    for (const layer of this.layers) layer?.close();
    this.layers = [];
    this.runs = [];
  }

  stopWorkers() {
    for (const worker of this.workers) worker.terminate();
    this.workers = [];
  }
}

// paintSvg's picture of the file made of `runs` (Blobs of whole elements)
// on a canvas of its own: by workers, as LayerPainting, when they can; else
// by the page itself. `turn` is given the share done as it grows and throws
// to stop. A LayerPainting `started` for it, if given, is taken on.
async function paintRuns(runs, head, width, height, painters, turn, started = null) {
  try {
    let painting = started;
    if (!painting) {
      painting = new LayerPainting(head, width, height, painters);
      for (const run of runs) painting.add(run);
      painting.end();
    }
    return await painting.done(turn);
  } catch (e) {
    if (!(e instanceof PainterFailed)) throw e;
    const canvas = document.createElement("canvas");
    await paintSvg(new Blob(runs), head, canvas, width, height, turn);
    return canvas;
  }
}
