// The painters of large charts: the SVG's file drawn onto a canvas by the
// page itself, element by element, on its own thread or in workers.

// How long a painter goes on before it gives the browser its turn, or, in
// a worker, tells how far it has come.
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

// A painted bitmap as a PNG to show; PNG decoding is off the page's thread.
const pngOf = (canvas) => new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
