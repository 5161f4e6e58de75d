// The page in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core, the page opened from file:// with every request that would
// leave the machine refused.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { createHash } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { pathToFileURL } from "node:url";
import {
  assemble,
  bigPicture,
  charts,
  launchChromium,
  makeScratch,
  nativeBuild,
  offPageSource,
  picview,
  repo,
  run,
  warningsIn,
  webBuild,
} from "./support.mjs";

let browser;
let scratch;
const offSite = [];

before(async () => {
  scratch = makeScratch("picfilter-page-");
  browser = await launchChromium(scratch);
});

after(async () => {
  await browser?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// `setup`, when given, runs in the page before its own scripts.
async function openPage(url = pathToFileURL(path.join(webBuild, "picview.html")).href, setup = null) {
  const page = await browser.newPage();
  if (setup) await page.evaluateOnNewDocument(setup);
  await page.setViewport({ width: 1100, height: 900 });
  await page.setRequestInterception(true);
  page.on("request", (request) => {
    if (/^(file|blob|data):/.test(request.url()) || request.url() === url) return request.continue();
    offSite.push(request.url());
    return request.abort();
  });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  // A refusal by the page's own content policy shows as a console error.
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await page.goto(url);
  await page.waitForSelector("body[data-ready]");
  page.errors = errors;
  return page;
}

// Every page ends with nothing thrown and nothing asked of the network.
async function done(page) {
  assert.deepEqual(page.errors, []);
  assert.deepEqual(offSite, []);
  await page.close();
}

// What `page` downloads goes to the folder `name` of the scratch folder.
async function downloadsTo(page, name) {
  const folder = path.join(scratch, name);
  fs.mkdirSync(folder);
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: folder });
  return folder;
}

// `file`, once a download has made it (waiting up to 10 s).
async function downloaded(file) {
  for (let i = 0; i < 200 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
  return file;
}

// Gives files to the file input and waits until the page is done with them;
// returns their charts' states.
async function choose(page, files) {
  const before = await page.$$eval(".chart", (c) => c.length);
  const input = await page.$("#files");
  await input.uploadFile(...files);
  await page.waitForFunction(
    (n) => {
      const all = [...document.querySelectorAll(".chart")];
      return all.length === n && all.every((c) => ["shown", "failed"].includes(c.dataset.state));
    },
    { timeout: 120_000 },
    before + files.length,
  );
  return page.$$(".chart");
}

// What shows a chart: an image of its SVG, or the canvas a large chart is
// painted on.
const IMAGE = ".view .sheet > :is(img, canvas)";

// What "Save SVG" saves.
function savedSvg(chart) {
  return chart.evaluate(async (c) => (await fetch(c.querySelector(".save-svg").href)).text());
}

// The chart's image as shown against the browser's own drawing of its saved
// SVG at the same size: how many pixels differ by more than edges do, how
// many of the browser's are inked, of how many, and whether the image shown
// is the SVG itself.
function againstOwnDrawing(chart) {
  return chart.evaluate(async (c, image) => {
    const shown = c.querySelector(image);
    if (shown instanceof HTMLImageElement) await shown.decode();
    const [w, h] = [shown.naturalWidth ?? shown.width, shown.naturalHeight ?? shown.height];
    const own = new Image(w, h);
    own.src = c.querySelector(".save-svg").href;
    await own.decode();
    const pixels = (image) => {
      const g = new OffscreenCanvas(w, h).getContext("2d");
      g.drawImage(image, 0, 0, w, h);
      return g.getImageData(0, 0, w, h).data;
    };
    const [a, b] = [pixels(shown), pixels(own)];
    let differ = 0;
    let inked = 0;
    for (let i = 0; i < a.length; i += 4) {
      const d = Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
      if (d > 96) differ++;
      if (b[i] + b[i + 1] + b[i + 2] < 600) inked++;
    }
    return { differ, inked, pixels: w * h, w, h, own: shown.src === own.src };
  }, IMAGE);
}

const sha256 = (text) => createHash("sha256").update(text).digest("hex");

// Share of the element's screenshot that is not the page's white, and how
// many colours it shows, counted by the browser's own PNG decoder.
async function inked(page, element) {
  const png = await element.screenshot({ encoding: "base64" });
  return page.evaluate(async (data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext("2d");
    g.drawImage(bitmap, 0, 0);
    const px = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let ink = 0;
    const colours = new Set();
    for (let i = 0; i < px.length; i += 4) {
      if (px[i] < 240 || px[i + 1] < 240 || px[i + 2] < 240) ink++;
      colours.add((px[i] << 16) | (px[i + 1] << 8) | px[i + 2]);
    }
    return { share: ink / (px.length / 4), colours: colours.size };
  }, png);
}

describe("the page", () => {
  test("shows every chart as the SVG picview writes, its counts and strings", async () => {
    const page = await openPage();
    const files = charts();
    const shown = await choose(page, files);
    for (const [i, file] of files.entries()) {
      const chart = shown[i];
      const name = path.basename(file);
      assert.equal(await chart.evaluate((c) => c.dataset.state), "shown", name);
      const native = picview(["render", "-f", "svg", "-o", "-", file]);
      assert.equal(await savedSvg(chart), native.stdout, name);

      const info = JSON.parse(picview(["identify", "--json", file]).stdout);
      const o = info.objects;
      const counts = await chart.$eval(".counts", (e) => e.textContent);
      assert.match(counts, new RegExp(`^${o.lines} lines?, ${o.polygons} polygons?, ${o.texts} strings?$`));
      const strings = await chart.$$eval(".strings li", (items) => items.length);
      assert.equal(strings, o.texts, name);
      const warned = await chart.$$eval(".warnings li", (items) => items.length);
      assert.equal(warned, info.warnings.length, name);

      const img = await chart.$(".view img");
      await img.evaluate((e) => e.decode());
      const look = await inked(page, img);
      assert.ok(look.share > 0.01 && look.colours > 2, `${name} looks drawn: ${JSON.stringify(look)}`);
    }
    await done(page);
  });

  test("starts by drawing web/page/warm-up.pic.txt unseen, and shows nothing of it", async () => {
    // Its bytes are picasm's of that source.
    const script = fs.readFileSync(path.join(repo, "web/page/chart-view.js"), "utf8");
    const [, held] = /const WARM_UP_CHART = "([^"]+)";/.exec(script);
    const assembled = path.join(scratch, "warm-up.pic");
    run(path.join(nativeBuild, "bin/picasm"), [path.join(repo, "web/page/warm-up.pic.txt"), "-o", assembled]);
    assert.equal(held, fs.readFileSync(assembled).toString("base64"));
    // Drawn, it is a chart like any other; the page, ready, shows none.
    assert.match(picview(["render", "-f", "svg", "-o", "-", assembled]).stdout, /<text[^>]*>Ready<\/text>/);
    const page = await openPage();
    assert.equal(await page.$eval("#status", (e) => e.textContent), "Ready.");
    assert.equal(await page.$$eval(".chart", (c) => c.length), 0);
    assert.deepEqual(await page.evaluate(() => performance.getEntriesByType("measure").length), 0);
    await done(page);
  });

  test("names what is wrong with a file, as picview does", async () => {
    const page = await openPage();
    const empty = path.join(scratch, "empty.pic");
    const text = path.join(scratch, "notes.pic");
    const cut = path.join(scratch, "cut.pic");
    fs.writeFileSync(empty, "");
    fs.writeFileSync(text, "Minutes of the meeting\n");
    fs.writeFileSync(cut, fs.readFileSync(charts()[0]).subarray(0, 400));
    const [e, t, c] = await choose(page, [empty, text, cut]);
    const problem = (chart) => chart.$eval(".problem", (p) => p.textContent);
    assert.equal(await e.evaluate((x) => x.dataset.state), "failed");
    assert.equal(await problem(e), "empty file.");
    assert.equal(await t.evaluate((x) => x.dataset.state), "failed");
    assert.match(await problem(t), /^not a Lotus PIC file\. Read it anyway$/);

    // A cut-off chart is shown up to the cut, with picview's warning.
    const native = picview(["render", "-f", "svg", "-o", "-", cut]);
    const warning = /warning: (.*); rendered up to there/.exec(native.stderr)[1];
    assert.equal(await c.evaluate((x) => x.dataset.state), "shown");
    assert.equal(await problem(c), `Warning: ${warning}; shown up to there.`);
    assert.equal(await savedSvg(c), native.stdout);

    // Read anyway, as --force does; the blank chart is explained.
    assert.equal(await t.$eval(".note", (n) => n.hidden), true);
    await t.$eval(".problem button", (b) => b.click());
    await page.waitForFunction((x) => x.dataset.state === "shown", {}, t);
    assert.equal(await t.$eval(".note", (n) => n.checkVisibility()), true);
    assert.equal(
      await t.$eval(".note", (n) => n.textContent),
      "Nothing to show: read anyway, this file holds no line, polygon or string picview can draw.",
    );
    // A chart with something on it has no such note.
    assert.equal(await c.$eval(".note", (n) => n.hidden), true);
    await done(page);
  });

  test("tells beside a chart what lies wholly off its page", async () => {
    const page = await openPage();
    const file = assemble(offPageSource, path.join(scratch, "off.pic"));
    const [chart] = await choose(page, [file]);
    assert.equal(await chart.evaluate((c) => c.dataset.state), "shown");
    const native = picview(["render", "-f", "svg", "-o", "-", file]);
    const told = warningsIn(native.stderr);
    assert.equal(told.length, 3, native.stderr);
    const shown = await chart.$$eval(".warnings li", (items) => items.map((i) => i.textContent));
    assert.deepEqual(shown, told.map((w) => `Warning: ${w}.`));
    assert.equal(await chart.$eval(".warnings", (e) => e.hidden), false);
    assert.equal(await chart.$eval(".problem", (e) => e.hidden), true);
    assert.equal(await savedSvg(chart), native.stdout);
    await done(page);
  });

  test("opens and zooms from the keyboard", async () => {
    const page = await openPage();
    // The first Tab reaches the file input; Space opens the chooser.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "files");
    // The browser is told to hand file choosers to the test, and has taken
    // that in, before the key goes down.
    const cdp = await page.createCDPSession();
    await cdp.send("Page.enable");
    await cdp.send("Page.setInterceptFileChooserDialog", { enabled: true });
    const opened = new Promise((resolve, reject) => {
      cdp.once("Page.fileChooserOpened", resolve);
      setTimeout(() => reject(new Error("Space on the file input opened no chooser")), 30_000).unref();
    });
    await page.keyboard.press("Space");
    const chooser = await opened;
    assert.equal(chooser.mode, "selectMultiple");
    await cdp.send("DOM.setFileInputFiles", { files: [charts()[1]], backendNodeId: chooser.backendNodeId });
    await page.waitForSelector(".chart[data-state=shown]");
    const chart = await page.$(".chart");

    const level = () => chart.$eval(".zoom-level", (e) => e.textContent);
    const width = () => chart.$eval(".view img", (e) => e.getBoundingClientRect().width);
    const fitted = await width();
    await chart.$eval(".view", (v) => v.focus());
    await page.keyboard.press("+");
    assert.equal(await level(), "150% of fitted");
    assert.ok(Math.abs((await width()) - fitted * 1.5) < 2, `${await width()} after ${fitted}`);
    await page.keyboard.press("-");
    await page.keyboard.press("-");
    assert.equal(await level(), "67% of fitted");
    await page.keyboard.press("0");
    assert.equal(await level(), "Fitted");
    assert.ok(Math.abs((await width()) - fitted) < 1);
    await done(page);
  });

  // Where the fitted chart lies in the window, from the page's own layout.
  const placement = (page) =>
    page.evaluate(() => {
      const box = (e) => e.getBoundingClientRect().toJSON();
      const view = document.querySelector(".view");
      return {
        img: box(document.querySelector(".view img")),
        toolbar: box(document.querySelector(".toolbar")),
        viewWidth: view.clientWidth,
        windowWidth: document.documentElement.clientWidth,
        windowHeight: innerHeight,
      };
    });

  for (const [width, height] of [[1280, 800], [1366, 768], [390, 844]]) {
    test(`fits the chart into a ${width}×${height} window, centred`, async () => {
      const page = await openPage();
      await page.setViewport({ width, height });
      await choose(page, [charts()[0]]);
      const at = await placement(page);
      const { img, toolbar } = at;
      const why = JSON.stringify(at);
      assert.ok(img.top >= 0 && img.left >= 0, why);
      assert.ok(img.bottom <= at.windowHeight && img.right <= at.windowWidth, why);
      assert.ok(toolbar.top >= 0 && toolbar.bottom <= img.top, why);
      assert.ok(Math.abs((img.left + img.right) / 2 - at.windowWidth / 2) <= 3, why);
      // As wide as the view, or as tall as the window leaves below it.
      const fillsWidth = img.width >= 0.97 * at.viewWidth;
      const fillsHeight = img.bottom >= 0.97 * at.windowHeight;
      assert.ok(fillsWidth || fillsHeight, why);
      await done(page);
    });
  }

  test("reflows at 200% zoom: nothing wider than the window", async () => {
    const page = await openPage();
    // A 1,100 pixel wide window at 200% lays the page out in 550 pixels.
    await page.setViewport({ width: 550, height: 450, deviceScaleFactor: 2 });
    await choose(page, [charts()[0]]);
    const { scroll, client, img } = await page.evaluate(() => ({
      scroll: document.documentElement.scrollWidth,
      client: document.documentElement.clientWidth,
      img: document.querySelector(".view img").getBoundingClientRect().width,
    }));
    assert.ok(scroll <= client, `page ${scroll} px wide in a ${client} px window`);
    assert.ok(img > 400 && img <= client, `chart ${img} px wide`);
    await done(page);
  });

  test("takes dropped files", async () => {
    const page = await openPage();
    const files = charts().slice(0, 2);
    const dropped = files.map((f) => ({ name: path.basename(f), data: fs.readFileSync(f).toString("base64") }));
    await page.evaluate((list) => {
      const dt = new DataTransfer();
      for (const { name, data } of list) {
        dt.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
      }
      document.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true }));
    }, dropped);
    await page.waitForFunction(() => document.querySelectorAll(".chart[data-state=shown]").length === 2);
    const charts_ = await page.$$(".chart");
    for (const [i, file] of files.entries()) {
      assert.equal(await savedSvg(charts_[i]), picview(["render", "-f", "svg", "-o", "-", file]).stdout);
    }
    await done(page);
  });

  test("ignores its own chart dragged back onto the drop zone", async () => {
    const page = await openPage();
    // Tall enough that the drop zone stays in sight above the chart.
    await page.setViewport({ width: 1100, height: 1600 });
    await choose(page, [charts()[0]]);
    const centre = (selector) =>
      page.$eval(selector, (e) => {
        const r = e.getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      });
    await page.evaluate(() => {
      window.dropped = 0;
      document.addEventListener("drop", (e) => (window.dropped += e.dataTransfer.files.length));
    });
    // With the mouse, as a person does it.
    const from = await centre(".view img");
    const to = await centre("#drop");
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 20, from.y - 20, { steps: 5 });
    await page.mouse.move(to.x, to.y, { steps: 10 });
    await page.mouse.up();
    // The browser did hand the image over as a file; the page let it be.
    assert.ok((await page.evaluate(() => window.dropped)) >= 1, "the drag dropped no file");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await page.$$eval(".chart", (c) => c.length), 1);
    assert.doesNotMatch(await page.$eval("#status", (s) => s.textContent), /could not be shown/);
    assert.equal(await page.$eval("#drop", (d) => d.classList.contains("dragging")), false);
    await done(page);
  });

  test("prints the charts alone, one an A4 page, each wholly on its page", async () => {
    const page = await openPage();
    const text = path.join(scratch, "printed-notes.pic");
    fs.writeFileSync(text, "Minutes of the meeting\n");
    // Two charts shown as their SVG, and a large one painted, zoomed in.
    const shown = [...charts().slice(0, 2), tiles()];
    const painted = (await choose(page, [shown[0], text, shown[1], shown[2]]))[3];
    await painted.$eval(".view", (v) => v.focus());
    await page.keyboard.press("+");
    await page.keyboard.press("+");
    const pdf = path.join(scratch, "printed.pdf");
    fs.writeFileSync(pdf, await page.pdf({ format: "A4" }));
    assert.match(run("pdfinfo", [pdf]).stdout, /^Pages:\s+3$/m);
    // Nothing but the charts: no toolbar, drop zone or settings.
    assert.doesNotMatch(run("pdftotext", ["-layout", pdf, "-"]).stdout, /Choose files|Text encoding|Save SVG/);
    run("pdftoppm", ["-gray", "-r", "30", pdf, path.join(scratch, "printed")]);
    for (const n of [1, 2, 3]) {
      // A binary PGM: its header, then one byte a pixel.
      const pgm = fs.readFileSync(path.join(scratch, `printed-${n}.pgm`));
      const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(pgm.toString("latin1", 0, 40));
      const [w, h] = [Number(header[1]), Number(header[2])];
      const headerLength = header[0].length;
      let left = w;
      let right = -1;
      for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
          if (pgm[headerLength + y * w + x] < 200) {
            left = Math.min(left, x);
            right = Math.max(right, x);
          }
        }
      }
      // Inked as wide as the page less its margins, and clear of its right edge.
      assert.ok(right >= 0 && right < w - 2 && right - left > 0.7 * w, `page ${n}: ink ${left}–${right} of ${w}`);
    }
    await done(page);
  });

  test("draws the open charts again when the text encoding changes", async () => {
    const page = await openPage();
    // 0x9b is ¢ in CP437 and ø in CP850.
    const file = assemble('move 100 1000\ntext 0x17 "Caf\\x9b"\nend\n', path.join(scratch, "encoded.pic"));
    const [chart] = await choose(page, [file]);
    const svg = (encoding) => picview(["render", "-f", "svg", "-e", encoding, "-o", "-", file]).stdout;
    assert.match(svg("CP437"), />Caf¢</);
    assert.equal(await savedSvg(chart), svg("CP437"));
    await page.select("#encoding", "CP850");
    await page.waitForFunction(() => /^Drawn again/.test(document.querySelector("#status").textContent));
    const [redrawn] = await page.$$(".chart");
    assert.equal(await page.$$eval(".chart", (c) => c.length), 1);
    assert.equal(await redrawn.evaluate((c) => c.dataset.state), "shown");
    assert.match(svg("CP850"), />Cafø</);
    assert.equal(await savedSvg(redrawn), svg("CP850"));
    assert.deepEqual(await redrawn.$$eval(".strings li", (l) => l.map((i) => i.firstChild.textContent)), ["Cafø"]);
    await done(page);
  });

  test("works the same from a static web server", async () => {
    // A plain file server on the loopback address, for the one file.
    const html = fs.readFileSync(path.join(webBuild, "picview.html"));
    const server = http.createServer((request, response) => {
      response.writeHead(request.url === "/picview.html" ? 200 : 404, { "Content-Type": "text/html" });
      response.end(request.url === "/picview.html" ? html : "");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    try {
      const page = await openPage(`http://127.0.0.1:${server.address().port}/picview.html`);
      const [chart] = await choose(page, [charts()[2]]);
      assert.equal(await savedSvg(chart), picview(["render", "-f", "svg", "-o", "-", charts()[2]]).stdout);
      await done(page);
    } finally {
      server.close();
    }
  });

  test("saves a PNG of the chosen width", async () => {
    const page = await openPage();
    const downloads = await downloadsTo(page, "downloads");
    const [chart] = await choose(page, [charts()[0]]);
    await chart.$eval(".png-width", (i) => (i.value = "900"));
    await chart.$eval(".save-png", (b) => b.click());
    const saved = await downloaded(path.join(downloads, path.basename(charts()[0]).replace(/\.pic$/, ".png")));
    const png = fs.readFileSync(saved);
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    assert.equal(png.readUInt32BE(16), 900); // IHDR width
    assert.equal(png.readUInt32BE(20), Math.round((900 * 370) / 512));
    await done(page);
  });

  test("saves picview's PDF, and says what the text face lacks", async () => {
    const page = await openPage();
    const downloads = await downloadsTo(page, "pdf-downloads");
    const saved = async (chart, name) => {
      await chart.$eval(".save-pdf", (b) => b.click());
      const file = await downloaded(path.join(downloads, name));
      run("qpdf", ["--check", file]);
      return file;
    };
    // Undated, as picview's own without SOURCE_DATE_EPOCH.
    const { SOURCE_DATE_EPOCH, ...undated } = process.env;
    const nativePdf = (chart) => {
      const out = path.join(scratch, "native.pdf");
      run(path.join(nativeBuild, "bin/picview"), ["render", "-f", "pdf", "-o", out, chart], { env: undated });
      return fs.readFileSync(out);
    };

    const [chart] = await choose(page, [charts()[0]]);
    const file = await saved(chart, path.basename(charts()[0]).replace(/\.pic$/, ".pdf"));
    assert.ok(fs.readFileSync(file).equals(nativePdf(charts()[0])));
    const text = run("pdftotext", [file, "-"]).stdout.replace(/\s+/g, " ");
    for (const t of JSON.parse(`[${picview(["text", "--json", charts()[0]]).stdout.trim().split("\n").join(",")}]`))
      if (t.text.trim()) assert.ok(text.includes(t.text.trim().replace(/\s+/g, " ")), t.text);
    assert.equal(await chart.$eval(".pdf-note", (n) => n.hidden), true);

    // The peseta sign, which the face has no glyph for.
    const lacks = assemble('textsize 120 100\nmove 400 1100\ntext 0x00 "PRICE \\x9E5"\nend\n',
      path.join(scratch, "peseta.pic"));
    const [, other] = await choose(page, [lacks]);
    const kept = run("pdftotext", [await saved(other, "peseta.pdf"), "-"]).stdout;
    assert.match(kept, /PRICE \u20A75/);
    assert.match(await other.$eval(".pdf-note", (n) => (n.hidden ? "" : n.textContent)),
      /^Warning: the text face has no \u20A7.*missing glyph/);
    await done(page);
  });

  test("a 4 MB picture renders while the page keeps answering", async () => {
    const big = path.join(scratch, "big.pic");
    fs.writeFileSync(big, bigPicture(fs.readFileSync(charts()[0]).subarray(0, 17), 4 << 20));
    // Every Blob the page makes, by what it is made of.
    const page = await openPage(undefined, () => {
      const Made = Blob;
      window.blobsMade = [];
      window.Blob = class extends Made {
        constructor(parts = [], options = {}) {
          super(parts, options);
          const kinds = parts.map((p) => (typeof p === "string" ? "string" : p instanceof Made ? "Blob" : "bytes"));
          window.blobsMade.push({ type: options.type ?? "", kinds, size: this.size });
        }
      };
    });
    // What the page makes for the chart: from here, past the page's start.
    await page.evaluate(() => (window.blobsMade.length = 0));
    // A task of the page's own, run whenever the browser is free: it sees
    // the count of objects read so far grow, turn by turn.
    await page.evaluate(() => {
      window.seenWhileReading = new Set();
      const ticks = new MessageChannel();
      ticks.port1.onmessage = () => {
        const chart = document.querySelector(".chart");
        const state = chart?.dataset.state;
        if (state === "reading") window.seenWhileReading.add(chart.dataset.objects);
        if (state !== "shown" && state !== "failed") ticks.port2.postMessage(0);
      };
      ticks.port2.postMessage(0);
    });
    const [shown] = await choose(page, [big]);
    assert.equal(await shown.evaluate((c) => c.dataset.state), "shown");
    const seen = await page.evaluate(() => [...window.seenWhileReading].map(Number));
    const objects = await shown.evaluate((c) => Number(c.dataset.objects));
    // One read of the module stops after 500 objects and the page gives the
    // browser its turn: the page's task ran between reads, many times over.
    const reads = Math.ceil(objects / 500);
    assert.ok(reads >= 40, `${objects} objects`);
    assert.ok(seen.length >= reads / 4, `saw ${seen.length} counts in ${reads} reads`);
    const chart = await page.$(".chart");
    const digest = await chart.evaluate(async (c) => {
      const svg = await (await fetch(c.querySelector(".save-svg").href)).arrayBuffer();
      const d = new Uint8Array(await crypto.subtle.digest("SHA-256", svg));
      return [...d].map((b) => b.toString(16).padStart(2, "0")).join("");
    });
    const native = picview(["render", "-f", "svg", "-o", "-", big]).stdout;
    assert.equal(digest, sha256(native));
    // The file is made of the module's pieces as they came, a few at a time,
    // never of the document, or of much of it, as one string.
    const made = await page.evaluate(() => window.blobsMade);
    const files = made.filter((b) => b.type === "image/svg+xml");
    assert.equal(files.length, 1);
    assert.ok(files[0].kinds.length >= 4 && files[0].kinds.every((k) => k === "Blob"), JSON.stringify(files[0]));
    assert.equal(files[0].size, Buffer.byteLength(native));
    // (The page's painters' script is the one Blob of text it makes.)
    assert.deepEqual(made.filter((b) => b.kinds.includes("string") && b.type !== "text/javascript"), []);
    const img = await chart.$(IMAGE);
    assert.ok((await inked(page, img)).share > 0.01);
    // Painted a run of the file at a time, while it was written, each run
    // over those before: as the browser draws the whole SVG.
    const c = await againstOwnDrawing(chart);
    assert.equal(c.own, false, "the SVG itself is shown");
    assert.ok(c.differ / c.pixels < 0.001 && c.inked / c.pixels > 0.05, JSON.stringify(c));
    await done(page);
  });
});

describe("the page's charts, one by one", () => {
  test("closes one chart, then all; a closed chart's image is let go", async () => {
    const page = await openPage();
    const files = charts().slice(0, 3);
    const shown = await choose(page, files);
    const names = () => page.$$eval(".chart .name", (n) => n.map((e) => e.textContent));
    const url = await shown[1].$eval(".view img", (i) => i.src);
    await shown[1].$eval(".close", (b) => b.scrollIntoView());
    await (await shown[1].$(".close")).click();
    assert.deepEqual(await names(), [files[0], files[2]].map((f) => path.basename(f)));
    assert.equal(await page.$eval("#status", (s) => s.textContent), `Closed ${path.basename(files[1])}.`);
    // The next chart has the focus; the closed one's URL no longer resolves.
    assert.equal(await page.evaluate(() => document.activeElement.querySelector(".name")?.textContent),
      path.basename(files[2]));
    const fetched = await page.evaluate((u) => fetch(u).then(() => "fetched", () => "gone"), url);
    assert.equal(fetched, "gone");
    // The browser says so on the console too; that is this test's doing.
    page.errors.splice(0, page.errors.length, ...page.errors.filter((e) => !e.includes(url)));

    assert.equal(await page.$eval("#clear", (b) => b.checkVisibility()), true);
    await (await page.$("#clear")).click();
    assert.deepEqual(await names(), []);
    assert.equal(await page.$eval("#clear", (b) => b.checkVisibility()), false);
    assert.equal(await page.$eval("#status", (s) => s.textContent), "Closed 2 charts.");
    // The page opens charts as before.
    const [again] = await choose(page, [files[0]]);
    assert.equal(await again.evaluate((c) => c.dataset.state), "shown");
    await done(page);
  });

  test("a chart closed while it is read stops there; the next is shown", async () => {
    const big = path.join(scratch, "closed-big.pic");
    fs.writeFileSync(big, bigPicture(fs.readFileSync(charts()[0]).subarray(0, 17), 4 << 20));
    const page = await openPage();
    await (await page.$("#files")).uploadFile(big, charts()[0]);
    await page.waitForSelector(".chart[data-state=reading]");
    await page.$eval(".chart[data-state=reading] .close", (b) => b.click());
    await page.waitForFunction(() => document.querySelector(".chart")?.dataset.state === "shown");
    assert.deepEqual(await page.$$eval(".chart .name", (n) => n.map((e) => e.textContent)),
      [path.basename(charts()[0])]);
    await page.waitForFunction(() => /^Opened 1 chart\.$/.test(document.querySelector("#status").textContent));
    await done(page);
  });
});

describe("the page's zoom", () => {
  const box = (page, selector) => page.$eval(selector, (e) => e.getBoundingClientRect().toJSON());
  // Where (x, y) in the window falls on the chart's image, as a share of it.
  const share = (r, x, y) => ({ x: (x - r.left) / r.width, y: (y - r.top) / r.height });
  const near = (a, b, within, why) => assert.ok(Math.abs(a - b) <= within, `${a} vs ${b}: ${why}`);

  test("the wheel and a pinch zoom around the pointer, a drag pans, Fit goes back", async () => {
    const page = await openPage();
    await choose(page, [charts()[0]]);
    const fitted = await box(page, ".view img");
    const x = fitted.left + 0.3 * fitted.width;
    const y = fitted.top + 0.4 * fitted.height;
    const scrolled = await page.evaluate(() => scrollY);
    await page.mouse.move(x, y);

    for (const [ctrl, deltaY] of [[false, -300], [true, -40], [false, 200]]) {
      const before = await box(page, ".view img");
      if (ctrl) await page.keyboard.down("Control");
      await page.mouse.wheel({ deltaY });
      if (ctrl) await page.keyboard.up("Control");
      await page.evaluate(() => new Promise(requestAnimationFrame));
      const after = await box(page, ".view img");
      const why = JSON.stringify({ ctrl, deltaY, before, after });
      assert.ok(deltaY < 0 ? after.width > before.width * 1.3 : after.width < before.width / 1.3, why);
      // The point under the pointer stays under it, to the pixel.
      near(share(after, x, y).x * after.width, share(before, x, y).x * after.width, 1.5, why);
      near(share(after, x, y).y * after.height, share(before, x, y).y * after.height, 1.5, why);
    }
    // The wheel was the chart's: the page did not scroll, nor zoom itself.
    assert.equal(await page.evaluate(() => scrollY), scrolled);
    assert.equal(await page.evaluate(() => visualViewport.scale), 1);
    assert.match(await page.$eval(".zoom-level", (e) => e.textContent), /^\d+% of fitted$/);

    // Dragged, the chart follows the mouse.
    const before = await box(page, ".view img");
    await page.mouse.down();
    await page.mouse.move(x - 120, y - 60, { steps: 6 });
    await page.mouse.up();
    const after = await box(page, ".view img");
    near(after.left, before.left - 120, 1, JSON.stringify({ before, after }));
    near(after.top, before.top - 60, 1, JSON.stringify({ before, after }));

    await (await page.$("[data-zoom=fit]")).click();
    const back = await box(page, ".view img");
    near(back.width, fitted.width, 1, "fitted again");
    near(back.left, fitted.left, 1, "fitted again");
    assert.equal(await page.$eval(".zoom-level", (e) => e.textContent), "Fitted");
    await done(page);
  });

  test("zoomed in, the chart is drawn afresh at its size, not enlarged pixels", async () => {
    const page = await openPage();
    await choose(page, [charts()[0]]);
    const view = await page.$(".view");
    // Of the ink, the share that is neither dark nor light: antialiased
    // edges. Drawn afresh, an edge stays a pixel wide as the strokes and
    // letters grow, so the share falls; enlarged pixels blur or block it
    // at the same share.
    const edges = async () => {
      const png = await view.screenshot({ encoding: "base64" });
      return page.evaluate(async (data) => {
        const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
        const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
        g.drawImage(bitmap, 0, 0);
        const px = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
        let dark = 0;
        let between = 0;
        for (let i = 0; i < px.length; i += 4) {
          const grey = (px[i] + px[i + 1] + px[i + 2]) / 3;
          if (grey < 64) dark++;
          else if (grey < 192) between++;
        }
        return between / (between + dark);
      }, png);
    };
    const fitted = await edges();
    await view.focus();
    for (let i = 0; i < 4; i++) await page.keyboard.press("+");
    const zoomed = await edges();
    assert.ok(zoomed < fitted / 2, `edges ${fitted} fitted, ${zoomed} zoomed 5×`);
    await done(page);
  });
});

test("a chart goes full screen, fitted to it, and Escape brings it back", async () => {
  const page = await openPage();
  await choose(page, [charts()[0], charts()[1]]);
  const second = (await page.$$(".chart"))[1];
  const width = () => second.$eval(".view img", (i) => i.getBoundingClientRect().width);
  const before = await width();
  await second.$eval(".full-screen", (b) => b.scrollIntoView());
  await (await second.$(".full-screen")).click();
  // Measured once the page has fitted it to the screen.
  await page.waitForFunction(() => document.fullscreenElement?.querySelector(".full-screen").textContent ===
    "Leave full screen" && document.fullscreenElement.querySelector("img").getBoundingClientRect().bottom <= innerHeight,
    { timeout: 5000 });
  await page.evaluate(() => new Promise(requestAnimationFrame));
  assert.equal(await page.evaluate(() => document.fullscreenElement.querySelector(".name").textContent),
    path.basename(charts()[1]));
  const screen = await page.evaluate(() => ({ w: innerWidth, h: innerHeight }));
  const img = await second.$eval(".view img", (i) => i.getBoundingClientRect().toJSON());
  const why = JSON.stringify({ screen, img });
  // Wholly on the screen and as wide or as tall as it leaves.
  assert.ok(img.top >= 0 && img.bottom <= screen.h && img.left >= 0 && img.right <= screen.w, why);
  assert.ok(img.width >= 0.95 * screen.w - 40 || img.bottom >= 0.97 * screen.h, why);
  // The keys zoom it there.
  await page.keyboard.press("+");
  assert.equal(await second.$eval(".zoom-level", (e) => e.textContent), "150% of fitted");
  await page.keyboard.press("0");

  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.fullscreenElement === null);
  await page.waitForFunction((c) => c.querySelector(".full-screen").textContent === "Full screen", {}, second);
  await page.waitForFunction((w) => Math.abs(document.querySelectorAll(".view img")[1].getBoundingClientRect().width - w) < 1,
    {}, before);
  await done(page);
});

test("finds a word in the strings, marked in the list and on the chart", async () => {
  const page = await openPage();
  const file = assemble(`textsize 60 60
move 400 1800
text 0 "Alpha & <Omega>"
move 400 1000
text 0 "Beta"
move 2600 300
text 0x30 "alphabet"
end
`, path.join(scratch, "find.pic"));
  const [chart] = await choose(page, [file, charts()[0]]);
  const yellow = async () => {
    const png = await (await chart.$(".view")).screenshot({ encoding: "base64" });
    return page.evaluate(async (data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
      const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
      g.drawImage(bitmap, 0, 0);
      const px = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
      let n = 0;
      for (let i = 0; i < px.length; i += 4) if (px[i] > 200 && px[i + 1] > 180 && px[i + 2] < 120) n++;
      return n;
    }, png);
  };
  assert.equal(await yellow(), 0);
  await page.type("#find", "ALP");
  await page.waitForFunction(() => document.querySelector("#found").textContent !== "");
  assert.equal(await page.$eval("#found", (e) => e.textContent), "Found in 2 strings of 1 chart.");
  assert.deepEqual(await chart.$$eval(".strings li mark", (m) => m.map((e) => e.textContent)), ["Alp", "alp"]);

  // On the chart, a mark over each string found, where the string is drawn,
  // across or reading downward.
  const marks = await chart.$$eval(".marks rect", (r) => r.map((e) => e.getBoundingClientRect().toJSON()));
  const img = await chart.$eval(".view img", (i) => i.getBoundingClientRect().toJSON());
  assert.equal(marks.length, 2);
  const at = (x, y) => ({ x: img.left + (x / 3200) * img.width, y: img.top + ((2311 - y) / 2311) * img.height });
  const across = at(400, 1800);
  const downward = at(2600, 300);
  const why = JSON.stringify({ marks, img });
  // Each string's anchor lies in its mark, long the way the string reads.
  const holds = (r, p) => r.left - 4 <= p.x && p.x <= r.right + 4 && r.top - 4 <= p.y && p.y <= r.bottom + 4;
  assert.ok(holds(marks[0], across) && marks[0].width > 2 * marks[0].height, why);
  assert.ok(holds(marks[1], downward) && marks[1].height > 2 * marks[1].width, why);
  assert.ok((await yellow()) > 100);

  // Special characters are taken as they are written.
  await page.$eval("#find", (i) => (i.value = ""));
  await page.type("#find", "& <o");
  await page.waitForFunction(() => /^Found in 1 string /.test(document.querySelector("#found").textContent));
  assert.deepEqual(await chart.$$eval(".strings li mark", (m) => m.map((e) => e.textContent)), ["& <O"]);
  assert.equal(await chart.$$eval(".marks rect", (r) => r.length), 1);

  await page.$eval("#find", (i) => (i.value = ""));
  await page.type("#find", "zzz");
  await page.waitForFunction(() => document.querySelector("#found").textContent === "Not found.");
  assert.equal(await chart.$$eval(".marks rect, .strings mark", (r) => r.length), 0);
  // Emptied, the search marks nothing.
  await page.$eval("#find", (i) => (i.value = ""));
  await page.type("#find", "a");
  await page.keyboard.press("Backspace");
  await page.waitForFunction(() => document.querySelector("#found").textContent === "");
  assert.equal(await yellow(), 0);
  await done(page);
});

test("places each string in picture units and says which way it reads", async () => {
  const page = await openPage();
  const file = assemble(`textsize 60 60
move 637 0
text 0x00 "across"
move 100 1200
text 0x10 "up"
move 1600 1100
text 0x20 "over"
move 3000 1200
text 0x30 "down"
end
`, path.join(scratch, "reading.pic"));
  const [chart] = await choose(page, [file]);
  const reads = { 0: "", 270: ", reads upward", 180: ", upside down", 90: ", reads downward" };
  const native = picview(["text", "--json", file]).stdout.trim().split("\n").map((l) => JSON.parse(l));
  assert.deepEqual(native.map((t) => t.angle), [0, 270, 180, 90]);
  const shown = await chart.$$eval(".strings li .where", (w) => w.map((e) => e.textContent));
  assert.deepEqual(shown, native.map((t) => ` at ${t.x}, ${t.y} picture units${reads[t.angle]}`));
  await done(page);
});

test("offers files of any name, and opens a chart that has no extension", async () => {
  const page = await openPage();
  // A chooser filtered by extension would hide CHART and chart.PC1 alike.
  assert.equal(await page.$eval("#files", (i) => i.accept), "");
  const bare = path.join(scratch, "BUDGET");
  fs.copyFileSync(charts()[0], bare);
  const [chart] = await choose(page, [bare]);
  assert.equal(await chart.evaluate((c) => c.dataset.state), "shown");
  assert.equal(await chart.$eval(".save-svg", (a) => a.download), "BUDGET.svg");
  assert.equal(await savedSvg(chart), picview(["render", "-f", "svg", "-o", "-", bare]).stdout);
  await done(page);
});

test("a wrong PNG width is told until it is put right, and other warnings stay", async () => {
  const page = await openPage();
  const cut = path.join(scratch, "cut-png.pic");
  fs.writeFileSync(cut, fs.readFileSync(charts()[0]).subarray(0, 400));
  const downloads = await downloadsTo(page, "png-downloads");
  const [chart] = await choose(page, [cut]);
  const told = () => chart.$$eval(".problem", (ps) => ps.filter((p) => p.checkVisibility()).map((p) => p.textContent));
  const warning = await chart.$eval(".problem", (p) => p.textContent);
  assert.match(warning, /^Warning: /);
  const width = await chart.$(".png-width");
  for (const wrong of ["5", "20000", "12.5", ""]) {
    await width.click({ count: 3 });
    await page.keyboard.press("Backspace");
    if (wrong) await width.type(wrong);
    await (await chart.$(".save-png")).click();
    assert.deepEqual(await told(), [warning, "PNG width must be a whole number from 16 to 16384."], wrong);
    assert.equal(await width.evaluate((i) => i.getAttribute("aria-invalid")), "true");
  }
  // Typed right, the error goes at once; the warning stays, and stays once saved.
  await width.type("800");
  assert.deepEqual(await told(), [warning]);
  assert.equal(await width.evaluate((i) => i.getAttribute("aria-invalid")), "false");
  await (await chart.$(".save-png")).click();
  const saved = await downloaded(path.join(downloads, "cut-png.png"));
  assert.equal(fs.readFileSync(saved).readUInt32BE(16), 800);
  assert.deepEqual(await told(), [warning]);
  await done(page);
});

test("a gallery of the open charts, and j, k and the arrow keys go between them", async () => {
  const page = await openPage();
  await page.setViewport({ width: 1100, height: 700 });
  await choose(page, [charts()[0]]);
  assert.equal(await page.$eval("#gallery", (g) => g.checkVisibility()), false);
  const files = charts().slice(0, 3);
  const text = path.join(scratch, "gallery-notes.pic");
  fs.writeFileSync(text, "Minutes of the meeting\n");
  await choose(page, [files[1], text, files[2]]);
  const names = [files[0], files[1], text, files[2]].map((f) => path.basename(f));
  const thumbs = await page.$$eval("#gallery button", (bs) =>
    Promise.all(bs.map(async (b) => {
      const img = b.querySelector("img");
      await img?.decode();
      return { name: b.textContent, drawn: img?.naturalWidth > 0 };
    })));
  assert.deepEqual(thumbs, names.map((name, i) => ({ name, drawn: i !== 2 })));

  // Where the focus is, which chart is at the top of the window, and that
  // the focus can be seen.
  const where = () => page.evaluate(() => {
    const chart = document.activeElement.closest(".chart");
    return {
      chart: chart?.querySelector(".name").textContent,
      top: Math.round(chart?.getBoundingClientRect().top ?? NaN),
      outline: getComputedStyle(document.activeElement).outlineStyle,
      current: document.querySelector("#gallery [aria-current=true]")?.textContent,
    };
  });
  // Clicked, as the browser has it, the focus ring is the keyboard's only.
  await (await page.$$("#gallery button"))[0].click();
  assert.deepEqual(await where(), { chart: names[0], top: 0, outline: "none", current: names[0] });
  for (const [key, to] of [["j", 1], ["j", 2], ["j", 3], ["j", 3], ["k", 2], ["k", 1]]) {
    await page.keyboard.press(key);
    assert.deepEqual(await where(), { chart: names[to], top: 0, outline: "solid", current: names[to] }, `${key} to ${to}`);
  }
  // The gallery is one Tab stop; the arrow keys go along it, Enter opens.
  await page.keyboard.down("Shift");
  for (let i = 0; i < 30 && !(await page.evaluate(() => document.activeElement.closest("#gallery"))); i++) {
    await page.keyboard.press("Tab");
  }
  await page.keyboard.up("Shift");
  // Its Tab stop is the chart last in focus: the first, passed on the way back.
  assert.equal(await page.evaluate(() => document.activeElement.textContent), names[0]);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-current")), "true");
  for (const key of ["ArrowRight", "ArrowRight", "ArrowLeft", "ArrowRight", "ArrowRight", "ArrowRight"]) {
    await page.keyboard.press(key);
  }
  assert.equal(await page.evaluate(() => document.activeElement.textContent), names[3]);
  await page.keyboard.press("Enter");
  assert.deepEqual(await where(), { chart: names[3], top: 0, outline: "solid", current: names[3] });
  // Typed into a box, j is a letter.
  await page.focus("#find");
  await page.keyboard.press("j");
  assert.equal(await page.$eval("#find", (i) => i.value), "j");
  assert.equal(await page.evaluate(() => document.activeElement.id), "find");
  await done(page);
});

test("a painted chart is named as its image, drawn in the gallery, and let go once closed", async () => {
  const big = path.join(scratch, "named-big.pic");
  fs.writeFileSync(big, bigPicture(fs.readFileSync(charts()[0]).subarray(0, 17), 1 << 20));
  const page = await openPage();
  const [large] = await choose(page, [big, charts()[0]]);
  // What a screen reader is told of it: its first strings.
  const told = await page.accessibility.snapshot({ root: await large.$(IMAGE) });
  assert.equal(told?.role, "image", JSON.stringify(told));
  assert.match(told.name, /^Chart named-big\.pic: string 0 · string 1 · .* · string 11 …$/);
  // Each chart's thumbnail shows it.
  const thumbs = await page.$$("#gallery button :is(img, canvas)");
  assert.equal(thumbs.length, 2);
  for (const thumb of thumbs) {
    assert.ok((await inked(page, thumb)).share > 0.05);
  }
  const canvas = await large.$(IMAGE);
  await (await large.$(".close")).click();
  assert.deepEqual(await canvas.evaluate((c) => [c.isConnected, c.width, c.height]), [false, 0, 0]);
  assert.equal(await page.$eval("#gallery", (g) => g.checkVisibility()), false);
  await done(page);
});

test("a large picture shows its progress, and Cancel stops its reading", async () => {
  const big = path.join(scratch, "cancelled-big.pic");
  fs.writeFileSync(big, bigPicture(fs.readFileSync(charts()[0]).subarray(0, 17), 4 << 20));
  const page = await openPage();
  // What the progress bar showed, turn by turn, while the page read.
  await page.evaluate(() => {
    window.bars = [];
    const ticks = new MessageChannel();
    ticks.port1.onmessage = () => {
      const chart = document.querySelector(".chart");
      const bar = chart?.querySelector(".progress progress");
      const seen = { state: chart?.dataset.state, value: bar?.position };
      const last = window.bars.at(-1);
      if (bar?.checkVisibility() && (last?.state !== seen.state || last?.value !== seen.value)) window.bars.push(seen);
      if (!["cancelled", "shown", "failed"].includes(chart?.dataset.state)) ticks.port2.postMessage(0);
    };
    ticks.port2.postMessage(0);
  });
  await (await page.$("#files")).uploadFile(big, charts()[0]);
  await page.waitForFunction(() => Number(document.querySelector(".chart").dataset.objects) > 2000);
  const [chart, next] = await page.$$(".chart");
  assert.equal(await chart.$eval(".progress", (p) => p.checkVisibility()), true);
  await (await chart.$(".cancel")).click();
  await page.waitForFunction((c) => c.dataset.state === "cancelled", {}, chart);
  const objects = await chart.evaluate((c) => Number(c.dataset.objects));
  assert.equal(await chart.$eval(".state", (s) => s.textContent), "Cancelled: not read to the end.");
  assert.equal(await chart.$eval(".progress", (p) => p.checkVisibility()), false);
  assert.equal(await chart.$eval(".body", (b) => b.checkVisibility()), false);
  // It read no further, and the chart after it was shown.
  await page.waitForFunction((c) => c.dataset.state === "shown", {}, next);
  assert.equal(await chart.evaluate((c) => Number(c.dataset.objects)), objects);
  assert.equal(await page.$eval("#status", (s) => s.textContent), "Opened 1 chart; 1 cancelled.");
  // Loading counted up through the file; reading had no end to show.
  const bars = await page.evaluate(() => window.bars);
  const loading = bars.filter((b) => b.state === "loading" && b.value !== -1).map((b) => b.value);
  assert.ok(loading.length > 1 && loading.every((v, i) => v > 0 && (i === 0 || v > loading[i - 1])), JSON.stringify(bars));
  assert.ok(loading.at(-1) >= 0.75, JSON.stringify(bars));
  // Drawing counts the objects drawn of those read.
  const drawing = bars.filter((b) => b.state === "drawing").map((b) => b.value);
  assert.ok(drawing.every((v, i) => v >= 0 && v < 1 && (i === 0 || v > drawing[i - 1])), JSON.stringify(bars));
  assert.ok(bars.some((b) => b.state === "reading" && b.value === -1), JSON.stringify(bars.slice(-5)));
  await done(page);
});

test("a long list of strings makes only the rows in sight", async () => {
  const big = path.join(scratch, "many-strings.pic");
  fs.writeFileSync(big, bigPicture(fs.readFileSync(charts()[0]).subarray(0, 17), 1 << 20));
  const page = await openPage();
  const [chart] = await choose(page, [big]);
  const count = JSON.parse(picview(["identify", "--json", big]).stdout).objects.texts;
  assert.ok(count > 1000, `${count} strings`);
  const rows = () => chart.$$eval(".strings li", (items) => items.map((i) => i.firstChild.textContent));
  assert.equal(await chart.$eval(".strings summary", (s) => s.textContent), `Strings (${count})`);
  // Closed, the list holds no row.
  assert.deepEqual(await rows(), []);
  await (await chart.$(".strings summary")).click();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const first = await rows();
  assert.ok(first.length > 5 && first.length < 80, `${first.length} rows`);
  assert.equal(first[0], "string 0");
  // Each row made is in the list's window, or a few rows from it.
  const fits = () => chart.$eval(".strings .rows", (r) => {
    const w = r.getBoundingClientRect();
    return [...r.querySelectorAll("li")].every((li) => {
      const b = li.getBoundingClientRect();
      return b.bottom > w.top - 20 * b.height && b.top < w.bottom + 20 * b.height;
    });
  });
  assert.equal(await fits(), true);
  // Scrolled with the wheel to the end: the last strings, still a window's worth.
  const list = await chart.$(".strings .rows");
  await list.evaluate((l) => l.scrollIntoView());
  const box = await list.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 400 && !(await rows()).includes(`string ${count - 1}`); i++) {
    await page.mouse.wheel({ deltaY: 4000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
  const last = await rows();
  assert.ok(last.includes(`string ${count - 1}`) && last.length < 80, `${last.length} rows`);
  assert.equal(await fits(), true);
  // A row is numbered as its string is.
  assert.equal(await chart.$eval(".strings li:last-child", (li) => li.value), count);
  await done(page);
});

// The page tiled with squares of every colour in turn, each its own
// element, so that any one lost, doubled or out of order shows.
const tiles = () => {
  const squares = [];
  for (let row = 0; row < 64; row++) {
    for (let col = 0; col < 80; col++) {
      const [x, y] = [col * 40, row * 36];
      squares.push(`color B${(((row * 80 + col) * 7) % 15 + 1).toString(16)}`,
        `polygon ${x},${y} ${x + 40},${y} ${x + 40},${y + 36} ${x},${y + 36}`);
    }
  }
  return assemble(`${squares.join("\n")}\nend\n`, path.join(scratch, "tiles.pic"));
};
for (const [painters, setup] of [
  ["workers", null],
  // A browser with no workers to be had: the page paints it itself.
  ["the page, with no workers", () => {
    window.Worker = class {
      constructor() {
        throw new DOMException("no workers here", "SecurityError");
      }
    };
  }],
]) test(`a large chart painted by ${painters} loses and repeats nothing`, async () => {
  const file = tiles();
  const page = await openPage(undefined, setup);
  const [chart] = await choose(page, [file]);
  assert.equal(await chart.evaluate((c) => c.dataset.state), "shown");
  const compared = await againstOwnDrawing(chart);
  assert.equal(compared.own, false, "the SVG itself is shown");
  // One square is some 150 pixels here.
  assert.ok(compared.differ < 40, JSON.stringify(compared));
  await done(page);
});

test("a large chart is painted by the page as the browser draws its SVG, and again when zoomed", async () => {
  // Thousands of lines in every colour, polygons plain and edged, and
  // strings every way round.
  const lines = [];
  for (let i = 0; i < 6000; i++) {
    lines.push(`color B${(i % 15 + 1).toString(16)}`, `move ${(i * 37) % 3200} ${(i * 53) % 2300}`,
      `line ${(i * 37) % 3200 + 30} ${(i * 53) % 2300 + 20}`);
  }
  const source = `${lines.join("\n")}
color B2
polygon 600,1000 365,276 980,724 220,724 835,276
edgepolygon 2200,1200 3000,1300 2600,2000 2300,1500
textsize 80 80
color B4
move 1600 1150
text 0x00 "Across & <over>"
move 300 1150
text 0x10 "Upward"
move 1600 400
text 0x20 "Upside"
move 2900 1150
text 0x32 "Downward"
end
`;
  const file = assemble(source, path.join(scratch, "large.pic"));
  const page = await openPage();
  // What the bar showed while the chart was painted, each change as it came.
  await page.evaluate(() => {
    window.painting = [];
    new MutationObserver(() => {
      const chart = document.querySelector(".chart");
      const bar = chart?.querySelector(".progress");
      if (chart?.dataset.state === "painting" && !bar.hidden) {
        window.painting.push(bar.querySelector("progress").position);
      }
    }).observe(document.querySelector("#charts"), { attributes: true, subtree: true });
  });
  const [chart] = await choose(page, [file]);
  const painting = await page.evaluate(() => window.painting);
  assert.ok(painting.length > 0 && painting.every((v, i) => v >= 0 && v <= 1 && (i === 0 || v >= painting[i - 1])),
    JSON.stringify(painting));
  assert.equal(await chart.$eval(".progress", (p) => p.checkVisibility()), false);
  // The share of pixels that differ from the browser's own drawing, and of
  // those it inks.
  const difference = async () => {
    const c = await againstOwnDrawing(chart);
    return { width: c.w, differ: c.differ / c.pixels, inked: c.inked / c.pixels, own: c.own };
  };
  const fitted = await difference();
  assert.equal(fitted.own, false, "the SVG itself is shown");
  assert.ok(fitted.inked > 0.05 && fitted.differ < 0.001, JSON.stringify(fitted));
  // Zoomed in, it is painted afresh at the new size.
  const width = await chart.$eval(IMAGE, (i) => i.getBoundingClientRect().width);
  await chart.$eval(".view", (v) => v.focus());
  await page.keyboard.press("+");
  await page.keyboard.press("+");
  await page.waitForFunction((c, w, image) => c.querySelector(image).width >= 2 * w, {}, chart, width, IMAGE);
  const zoomed = await difference();
  assert.ok(zoomed.differ < 0.001, JSON.stringify(zoomed));
  // So is it for a narrower window, fitted.
  const paintedAsShown = (c, below, image) => {
    const canvas = c.querySelector(image);
    return Math.abs(canvas.width - canvas.getBoundingClientRect().width) <= 1 && canvas.width < below;
  };
  await page.keyboard.press("0");
  await page.waitForFunction(paintedAsShown, {}, chart, 1100, IMAGE);
  await page.setViewport({ width: 600, height: 900 });
  await page.waitForFunction(paintedAsShown, {}, chart, 600, IMAGE);
  await done(page);
});
