// The npm package as a user gets it: the packed tarball installed offline into
// an empty project, its answers compared with native picview's for every real
// chart and every example, and bad input met with clear errors.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Writable } from "node:stream";
import {
  assemble,
  bigPicture,
  charts,
  makeScratch,
  offPageSource,
  picview,
  repo,
  run,
  warningsIn,
  webBuild,
} from "./support.mjs";

let pkg;
let scratch;
// Charts made for the tests, there before the tests are listed.
const fixtures = makeScratch("picfilter-npm-fixtures-");
const offPage = assemble(offPageSource, path.join(fixtures, "off.pic"));
// More lines off the page than picview tells one by one.
const manyOff = assemble(`${"move 3300 100\nline 3400 200\n".repeat(102)}end\n`, path.join(fixtures, "many.pic"));

// `n` lines after a real chart's header: five bytes each, the densest
// drawing a file can hold.
function linesPicture(n) {
  const bytes = Buffer.alloc(17 + n * 5 + 1);
  fs.readFileSync(charts()[0]).copy(bytes, 0, 0, 17);
  for (let i = 0, at = 17; i < n; i++, at += 5) {
    bytes[at] = 0xa2;
    bytes.writeUInt16BE(i % 3200, at + 1);
    bytes.writeUInt16BE((i * 7) % 2300, at + 3);
  }
  bytes[bytes.length - 1] = 0x60;
  return bytes;
}

// A stream.Writable that keeps what it is given, taking its time over each
// piece so that the writer has to wait for it.
function collector(options = {}) {
  const pieces = [];
  const stream = new Writable({
    highWaterMark: 1024,
    write(chunk, encoding, done) {
      pieces.push(chunk);
      setImmediate(done, options.fail);
    },
  });
  stream.bytes = () => Buffer.concat(pieces);
  return stream;
}

before(async () => {
  scratch = makeScratch("picfilter-npm-");
  const tarballs = fs.readdirSync(webBuild).filter((f) => /^picfilter-.*\.tgz$/.test(f));
  assert.equal(tarballs.length, 1, `one tarball in ${webBuild}: ${tarballs}`);
  fs.writeFileSync(path.join(scratch, "package.json"), '{"name":"user","private":true}\n');
  run("npm", [
    "install",
    "--offline",
    "--no-audit",
    "--no-fund",
    "--loglevel=error",
    path.join(webBuild, tarballs[0]),
  ], { cwd: scratch });
  const entry = path.join(scratch, "node_modules", "picfilter", "index.js");
  pkg = await import(pathToFileURL(entry));
});

after(() => {
  fs.rmSync(scratch, { recursive: true, force: true });
  fs.rmSync(fixtures, { recursive: true, force: true });
});

const renderOptions = [
  { args: [], options: {} },
  { args: ["-w", "800"], options: { width: 800 } },
  { args: ["--height", "300", "-b", "transparent"], options: { height: 300, background: "transparent" } },
  { args: ["-w", "640", "--height", "640", "-b", "#102030"], options: { width: 640, height: 640, background: "#102030" } },
  { args: ["--dpi", "150", "-e", "ISO-8859-1"], options: { dpi: 150, encoding: "ISO-8859-1" } },
];

describe("render gives what picview render -f svg writes", () => {
  for (const chart of charts()) {
    test(path.basename(chart), () => {
      const bytes = fs.readFileSync(chart);
      for (const { args, options } of renderOptions) {
        const native = picview(["render", "-f", "svg", ...args, "-o", "-", chart]);
        assert.equal(native.status, 0, native.stderr);
        const svg = pkg.render(bytes, { ...options, name: path.basename(chart) });
        assert.equal(svg, native.stdout, `options ${JSON.stringify(options)}`);
      }
    });
  }
});

test("a large picture renders to native's bytes, whole and through renderTo", async () => {
  const file = path.join(fixtures, "big.pic");
  fs.writeFileSync(file, bigPicture(fs.readFileSync(charts()[0]).subarray(0, 17), 4 << 20));
  const native = picview(["render", "-f", "svg", "-w", "1200", "-o", "-", file]);
  assert.equal(native.status, 0, native.stderr);
  const bytes = fs.readFileSync(file);
  const options = { width: 1200, name: "big.pic" };
  assert.equal(pkg.render(bytes, options), native.stdout);

  const out = collector();
  let finished = false;
  out.on("finish", () => (finished = true));
  const warnings = [];
  await pkg.renderTo(bytes, out, { ...options, onWarning: (w) => warnings.push(w) });
  assert.ok(finished, "the stream is ended");
  assert.equal(out.bytes().toString("utf8"), native.stdout);
  assert.deepEqual(warnings, warningsIn(native.stderr));

  // Left open when asked; a stream that fails fails the call with its error.
  const open = collector();
  await pkg.renderTo(fs.readFileSync(offPage), open, { end: false, name: "off.pic" });
  assert.equal(open.writableEnded, false);
  assert.equal(open.bytes().toString("utf8"),
    picview(["render", "-f", "svg", "-o", "-", offPage]).stdout);
  const broken = collector({ fail: new Error("disk full") });
  broken.on("error", () => {});
  await assert.rejects(pkg.renderTo(bytes, broken), /disk full/);
});

// Native picview's PDF of a chart, dated as the web's is asked to be.
function nativePdf(args, chart) {
  const out = path.join(fixtures, `${path.basename(chart)}.pdf`);
  const r = picview(["render", "-f", "pdf", ...args, "-o", out, chart]);
  assert.equal(r.status, 0, r.stderr);
  return { bytes: fs.readFileSync(out), warnings: warningsIn(r.stderr) };
}

const pdfOptions = [
  { args: [], options: {} },
  { args: ["--pdfa", "none", "-w", "800"], options: { pdfa: "none", width: 800 } },
  { args: ["-b", "transparent", "--height", "300"], options: { background: "transparent", height: 300 } },
  { args: ["--dpi", "150", "-e", "ISO-8859-1"], options: { dpi: 150, encoding: "ISO-8859-1" } },
];

describe("render with format pdf gives what picview render -f pdf writes", () => {
  for (const chart of charts()) {
    test(path.basename(chart), () => {
      const bytes = fs.readFileSync(chart);
      for (const { args, options } of pdfOptions) {
        const native = nativePdf(args, chart);
        // SOURCE_DATE_EPOCH=0 for native's, in both forms created takes.
        const created = options.pdfa ? new Date(0) : 0;
        const warnings = [];
        const pdf = pkg.render(bytes, {
          ...options, format: "pdf", created, name: path.basename(chart), onWarning: (w) => warnings.push(w),
        });
        assert.ok(pdf instanceof Uint8Array, "a PDF is bytes");
        assert.ok(Buffer.from(pdf).equals(native.bytes), `options ${JSON.stringify(options)}`);
        assert.deepEqual(warnings, native.warnings);
      }
    });
  }
});

// Text too large for a viewer's font engine is filled from its outlines:
// the browser build reads them from the face as native's cairo does, to the bit.
test("large text's outlines are native's", () => {
  const cases = [
    ['textsize 3000 3000\nmove 200 300\ntext 0x00 "Sg"', 300],
    ['textsize 3000 3000\nmove 200 300\ntext 0x10 "office fi \\xE9t\\xE9"', 96],
    ['textsize 65535 65535\nmove 1600 1100\ntext 0x05 "Wg&@%QRST"', 96],  // all but the move off the page
    ['textsize 5000 2000\nmove 1000 100\ntext 0x30 "AVATAR"', 300],
    ['textsize 8000 8000\nmove 1600 1100\ntext 0x26 "(}{)"', 96],
    ['textsize 3000 3000\nmove 1600 1100\ntext 0x00 "   "', 300],  // nothing drawn
  ];
  cases.forEach(([source, dpi], i) => {
    const chart = assemble(`${source}\nend\n`, path.join(fixtures, `large${i}.pic`));
    const native = nativePdf(["--dpi", String(dpi)], chart);
    const pdf = pkg.render(fs.readFileSync(chart), { format: "pdf", created: 0, dpi, name: path.basename(chart) });
    assert.ok(Buffer.from(pdf).equals(native.bytes), source);
  });
});

test("renderTo writes the PDF as native's, and refuses what picview refuses", async () => {
  const chart = charts()[0];
  const bytes = fs.readFileSync(chart);
  const out = collector();
  await pkg.renderTo(bytes, out, { format: "pdf", created: 0, name: path.basename(chart) });
  assert.ok(out.bytes().equals(nativePdf([], chart).bytes));
  // Read in several steps, written in many pieces.
  const big = path.join(fixtures, "big-pdf.pic");
  fs.writeFileSync(big, bigPicture(bytes.subarray(0, 17), 2 << 20));
  const bigOut = collector();
  await pkg.renderTo(fs.readFileSync(big), bigOut, { format: "pdf", created: 0, name: "big-pdf.pic" });
  assert.ok(bigOut.bytes().equals(nativePdf([], big).bytes));
  const refused = [
    [{ format: "png" }, /format must be "svg" or "pdf"/],
    [{ format: "pdf", pdfa: "2b" }, /pdfa must be "1b" or "none"/],
    [{ format: "pdf", created: 1.5 }, /created must be a Date or a whole number/],
    [{ format: "pdf", created: -1 }, /created must be a Date or a whole number/],
    [{ format: "pdf", created: 253402300800 }, /up to 253402300799/],
  ];
  for (const [options, why] of refused) {
    assert.throws(() => pkg.render(bytes, options), (e) => e.name === "PicviewError" && why.test(e.message),
      JSON.stringify(options));
  }
});

test("a character the text face lacks: the PDF draws its missing glyph, keeps the text, and warns", () => {
  // Hebrew, which the face has no letter of, between Latin it has.
  const chart = assemble('textsize 120 100\nmove 400 1100\ntext 0x00 "SALES \\xE0\\xE1 Q3"\nend\n',
    path.join(fixtures, "lacks.pic"));
  const warnings = [];
  const pdf = pkg.render(fs.readFileSync(chart), {
    format: "pdf", encoding: "ISO-8859-8", onWarning: (w) => warnings.push(w),
  });
  assert.equal(warnings.length, 1, warnings.join("\n"));
  assert.match(warnings[0], /text face has no \u05D0\u05D1.*missing glyph/);
  const file = path.join(fixtures, "lacks.pdf");
  fs.writeFileSync(file, pdf);
  run("qpdf", ["--check", file]);
  // As pdftotext orders it, with its direction marks and spaces left out.
  const text = run("pdftotext", [file, "-"]).stdout.replace(/[\s\u200E\u200F\u202A-\u202E]/g, "");
  assert.equal(text, "SALES\u05D0\u05D1Q3");
  // Text the face has throughout warns of nothing.
  const none = [];
  pkg.render(fs.readFileSync(charts()[0]), { format: "pdf", onWarning: (w) => none.push(w) });
  assert.deepEqual(none, []);
});

describe("identify agrees with picview identify --json", () => {
  const inputs = () => [
    ...charts().map((file) => ({ file, bytes: fs.readFileSync(file) })),
    { file: "cut.pic", bytes: fs.readFileSync(charts()[0]).subarray(0, 300) },
    { file: "empty.pic", bytes: new Uint8Array(0) },
    { file: "text.pic", bytes: new TextEncoder().encode("Not a chart at all, just some words.\n") },
    { file: "off.pic", bytes: fs.readFileSync(offPage) },
    { file: "many.pic", bytes: fs.readFileSync(manyOff) },
  ];
  for (const { file, bytes } of inputs()) {
    test(path.basename(file), () => {
      const onDisk = path.join(scratch, path.basename(file));
      fs.writeFileSync(onDisk, bytes);
      const native = JSON.parse(picview(["identify", "--json", onDisk]).stdout);
      const got = pkg.identify(bytes);
      assert.equal(got.isPic, native.format === "Lotus PIC");
      assert.equal(got.size, native.size);
      if (got.isPic) {
        assert.equal(got.header, native.header);
        assert.deepEqual(got.counts, native.objects);
        assert.equal(got.warning, native.warning);
        assert.deepEqual(got.warnings, native.warnings);
        assert.equal(got.moreWarnings, native.more_warnings);
      } else {
        assert.equal(got.reason, native.reason);
        assert.equal(got.counts, null);
      }
    });
  }
});

describe("text agrees with picview text --json", () => {
  for (const chart of charts()) {
    test(path.basename(chart), () => {
      const bytes = fs.readFileSync(chart);
      for (const encoding of ["CP437", "ISO-8859-1"]) {
        const native = picview(["text", "--json", "-e", encoding, chart]);
        assert.equal(native.status, 0, native.stderr);
        const want = native.stdout
          .split("\n")
          .filter(Boolean)
          .map((line) => {
            const { file, ...rest } = JSON.parse(line);
            return rest;
          });
        assert.ok(want.length > 0);
        assert.deepEqual(pkg.text(bytes, { encoding }), want, encoding);
      }
    });
  }
});

// The page fetches a long list of strings a range at a time, from the
// module the package is built on.
test("the strings fetched in ranges are text's, and a range past them is refused", async () => {
  const { bindPicview } = await import(pathToFileURL(path.join(webBuild, "npm/picview.js")));
  const { createPicviewWasm, picviewWasmBinary } = await import(pathToFileURL(path.join(webBuild, "npm/picview_wasm.js")));
  const core = bindPicview(await createPicviewWasm({ wasmBinary: picviewWasmBinary() }));
  // Many strings, some needing the encoding.
  const source = Array.from({ length: 250 }, (_, i) => `move ${i * 12} ${i * 9}\ntext 0x00 "S${i} Caf\\x9b"`).join("\n");
  const file = assemble(`textsize 40 40\n${source}\nend\n`, path.join(fixtures, "strings.pic"));
  const bytes = fs.readFileSync(file);
  for (const encoding of ["CP437", "ISO-8859-1"]) {
    const whole = pkg.text(bytes, { encoding });
    assert.equal(whole.length, 250);
    const picture = core.Picture.of(bytes);
    try {
      picture.readAll(true);
      assert.equal(picture.textCount, 250);
      for (const step of [1, 7, 100, 250]) {
        const ranged = [];
        for (let at = 0; at < 250; at += step) ranged.push(...picture.textsIn(at, Math.min(250, at + step), { encoding }));
        assert.deepEqual(ranged, whole, `${encoding}, ${step} at a time`);
      }
      assert.deepEqual(picture.textsIn(120, 120, { encoding }), []);
      assert.deepEqual(picture.textsIn(249, 250, { encoding }), whole.slice(249));
      for (const [first, end] of [[-1, 3], [5, 4], [0, 251], [0.5, 2]]) {
        assert.throws(() => picture.textsIn(first, end), { name: "PicviewError", code: "EINVAL" }, `${first} to ${end}`);
      }
    } finally {
      picture.close();
    }
  }
});

describe("bad input", () => {
  const demo = () => fs.readFileSync(charts()[0]);
  const refusals = [
    { name: "empty", bytes: new Uint8Array(0), code: "EEMPTY", message: "empty file" },
    { name: "not a chart", bytes: new TextEncoder().encode("%PDF-1.4 and more"), code: "ENOTPIC", message: "not a Lotus PIC file" },
    { name: "a string", bytes: "chart.pic", code: "EINVAL", message: /as bytes/ },
    { name: "nothing", bytes: undefined, code: "EINVAL", message: /as bytes/ },
  ];
  for (const r of refusals) {
    test(`${r.name} is refused by render and text`, () => {
      for (const fn of [pkg.render, pkg.text]) {
        assert.throws(() => fn(r.bytes), (e) => {
          assert.ok(e instanceof pkg.PicviewError);
          assert.equal(e.code, r.code);
          if (typeof r.message === "string") assert.equal(e.message, r.message);
          else assert.match(e.message, r.message);
          return true;
        });
      }
    });
  }

  test("options picview would refuse", () => {
    const cases = [
      [{ width: -1 }, /width/],
      [{ width: 2.5 }, /width/],
      [{ height: "tall" }, /height/],
      [{ width: 40000 }, /outside 1 to 32767 pixels/],
      [{ dpi: 0 }, /dpi/],
      [{ background: "pink" }, /background must be white, transparent or #RRGGBB/],
      [{ encoding: "no-such-charset" }, /unknown encoding: no-such-charset/],
    ];
    for (const [options, message] of cases) {
      assert.throws(() => pkg.render(demo(), options), (e) => e.code === "EINVAL" && message.test(e.message),
        JSON.stringify(options));
    }
    // Options that are no object at all are refused the same way, by every call.
    for (const options of [null, "wide", 800, [800]]) {
      for (const call of [pkg.render, pkg.text]) {
        assert.throws(() => call(demo(), options),
          (e) => e instanceof pkg.PicviewError && e.code === "EINVAL" && /options must be an object/.test(e.message),
          `${call.name}(bytes, ${JSON.stringify(options)})`);
      }
    }
    // A chart without strings still has its encoding checked.
    const noText = new Uint8Array([...demo().subarray(0, 17), 0xa2, 0, 1, 0, 1, 0x60]);
    assert.deepEqual(pkg.text(noText), []);
    assert.throws(() => pkg.text(noText, { encoding: "no-such-charset" }), { code: "EINVAL" });
  });

  test("every argument that will not do is a PicviewError", async () => {
    const bytes = demo();
    const cases = [
      [() => pkg.identify(bytes, null), /options must be an object/],
      [() => pkg.identify(bytes, 5), /options must be an object/],
      [() => pkg.text(bytes, { force: "yes" }), /force must be true or false/],
      [() => pkg.render(bytes, { onWarning: "print" }), /onWarning must be a function/],
      [() => pkg.render(bytes, { width: 1e10 }), /width 10000000000 is outside 1 to 32767 pixels/],
      [() => pkg.render(bytes, { encoding: "CP437\0x" }), /unknown encoding: CP437\0x/],
      [() => pkg.identify(bytes, { encoding: "CP437\0x" }), /unknown encoding: CP437\0x/],
      [() => pkg.text(bytes, { encoding: "CP437\0x" }), /unknown encoding: CP437\0x/],
      [() => pkg.render(bytes, { background: "white\0" }), /background must be white, transparent or #RRGGBB/],
      [() => pkg.render(bytes, { inputLimit: 0 }), /inputLimit must be a whole number of bytes/],
      [() => pkg.identify(bytes, { inputLimit: 1.5 }), /inputLimit must be a whole number of bytes/],
      [() => pkg.renderTo(bytes, null), /output must be a writable stream/],
      [() => pkg.renderTo(bytes, {}), /output must be a writable stream/],
      [() => pkg.renderTo(null, collector()), /as bytes/],
      [() => pkg.renderTo(bytes, collector(), null), /options must be an object/],
      [() => pkg.renderTo(bytes, collector(), { end: "no" }), /end must be true or false/],
      [() => pkg.renderTo(bytes, collector(), { width: -3 }), /width must be a whole number/],
    ];
    for (const [call, message] of cases) {
      await assert.rejects(async () => call(), (e) => {
        assert.ok(e instanceof pkg.PicviewError, `${call}: ${e}`);
        assert.equal(e.code, "EINVAL", `${call}`);
        assert.match(e.message, message, `${call}`);
        return true;
      });
    }
  });

  test("a name is kept whole, a NUL and all", () => {
    const svg = pkg.render(demo(), { name: "q3\0draft.pic" });
    // Written as the writer writes every control character.
    assert.match(svg, /<desc>Lotus PIC chart q3\uFFFDdraft\.pic,/);
    assert.equal(svg.split("q3\uFFFDdraft.pic").length, 3, "in the description and the metadata");
  });

  test("inputs at and past the limits, and memory run out: a PicviewError, no abort, nothing printed", () => {
    // In a process of its own, whose output is all there is to see.
    const script = path.join(fixtures, "limits.mjs");
    fs.writeFileSync(script, `
import { Buffer } from "node:buffer";
import * as pkg from ${JSON.stringify(pathToFileURL(path.join(scratch, "node_modules/picfilter/index.js")).href)};
const header = ${JSON.stringify([...demo().subarray(0, 17)])};
${linesPicture.toString().replace("fs.readFileSync(charts()[0]).copy(bytes, 0, 0, 17)", "bytes.set(header)")}
const outcome = (call) => {
  try {
    const r = call();
    return typeof r === "string" ? "svg" : r.counts;
  } catch (e) {
    return [e.constructor.name, e.code, e.message];
  }
};
const big = linesPicture(12_000_000);
// More strings than the module's memory holds once kept for text().
const strings = new Uint8Array(17 + 45_000_000 * 4 + 1);
strings.set(header);
for (let at = 17; at < strings.length - 1; at += 4) strings.set([0xa8, 0x02, 0x41, 0], at);
strings[strings.length - 1] = 0x60;
const past = new Uint8Array((64 << 20) + 1);
past.set(big.subarray(0, 17));
console.log(JSON.stringify({
  identify: outcome(() => pkg.identify(big)),
  render: outcome(() => pkg.render(big)),
  past: outcome(() => pkg.identify(past)),
  raised: outcome(() => pkg.identify(past, { inputLimit: (64 << 20) + 1 })).lines,
  lowered: outcome(() => pkg.text(big.subarray(0, 1000), { inputLimit: 999 })),
  full: outcome(() => pkg.text(strings, { inputLimit: 2 ** 30 })),
  after: outcome(() => pkg.identify(big.subarray(0, 5017))),
}));
`);
    const r = run(process.execPath, [script], { allowFailure: true });
    assert.equal(r.stderr, "");
    assert.equal(r.status, 0);
    const got = JSON.parse(r.stdout);
    assert.deepEqual(got.identify, { lines: 12_000_000, polygons: 0, texts: 0 });
    assert.deepEqual(got.render.slice(0, 2), ["PicviewError", "ENOMEM"]);
    assert.match(got.render[2], /longer than a string can be.*renderTo/);
    assert.deepEqual(got.past, ["PicviewError", "EFBIG",
      "more than 67108864 bytes, the most read into memory (the inputLimit option raises it)"]);
    assert.equal(got.raised, 0);
    assert.deepEqual(got.lowered, ["PicviewError", "EFBIG",
      "more than 999 bytes, the most read into memory (the inputLimit option raises it)"]);
    assert.deepEqual(got.full, ["PicviewError", "ENOMEM", "not enough memory: the module has at most 2048 MiB"]);
    assert.equal(got.after.lines, 1000);
  });

  test("the input limits are picview's", () => {
    const help = picview(["--help"]).stdout;
    const [, byDefault, most] = /--input-limit[^]*?\(default (\d+)M, at most (\d+)G\)/.exec(help);
    const chart = demo();
    const at = (limit) => {
      try {
        return pkg.identify(chart, { inputLimit: limit }).isPic;
      } catch (e) {
        return e.code;
      }
    };
    assert.equal(at(Number(most) * 2 ** 30), true);
    assert.equal(at(Number(most) * 2 ** 30 + 1), "EINVAL");
    const past = new Uint8Array(Number(byDefault) * 2 ** 20 + 1);
    assert.throws(() => pkg.identify(past), { code: "EFBIG" });
    assert.equal(pkg.identify(past.subarray(1)).isPic, false);
  });

  test("a cut-off chart renders up to the cut, with picview's warning", () => {
    const cut = demo().subarray(0, 400);
    const onDisk = path.join(scratch, "cut.pic");
    fs.writeFileSync(onDisk, cut);
    const native = picview(["render", "-f", "svg", "-o", "-", onDisk]);
    const warnings = [];
    const svg = pkg.render(cut, { name: "cut.pic", onWarning: (w) => warnings.push(w) });
    assert.equal(svg, native.stdout);
    assert.equal(warnings.length, 1);
    assert.ok(native.stderr.includes(warnings[0]), `${native.stderr} has ${warnings[0]}`);
  });

  test("what lies wholly off the page is told as picview tells it", () => {
    const native = picview(["render", "-f", "svg", "-o", "-", offPage]);
    assert.equal(native.status, 0);
    const told = warningsIn(native.stderr);
    assert.equal(told.length, 3, native.stderr);
    const warnings = [];
    const svg = pkg.render(fs.readFileSync(offPage), {
      name: "off.pic",
      onWarning: (w) => warnings.push(w),
    });
    assert.equal(svg, native.stdout);
    assert.deepEqual(warnings, told);
    assert.deepEqual(
      pkg.identify(fs.readFileSync(offPage)).warnings.map((w) => [w.kind, w.object, w.text]),
      [["string", 0, "YAXIS"], ["line", 2, undefined], ["polygon", 3, undefined]],
    );
    const many = [];
    pkg.render(fs.readFileSync(manyOff), { onWarning: (w) => many.push(w) });
    assert.deepEqual(many, warningsIn(picview(["render", "-f", "svg", "-o", "-", manyOff]).stderr));
    assert.equal(many.length, 101);
  });

  test("random bytes, forced through the module, never crash it", () => {
    let seed = 15;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const header = demo().subarray(0, 17);
    for (let i = 0; i < 200; i++) {
      const bytes = new Uint8Array(Math.floor(random() * 3000));
      for (let j = 0; j < bytes.length; j++) bytes[j] = Math.floor(random() * 256);
      if (i % 2 === 0 && bytes.length >= 17) bytes.set(header);
      const info = pkg.identify(bytes);
      assert.equal(typeof info.isPic, "boolean");
      const svg = pkg.render(bytes, { force: true, width: 200 });
      assert.match(svg, /^<\?xml[^]*<\/svg>\n$/);
    }
    // The module still reads a good chart afterwards.
    assert.equal(pkg.identify(demo()).isPic, true);
  });
});

test("the declarations name what the package exports", () => {
  const dts = fs.readFileSync(path.join(scratch, "node_modules", "picfilter", "index.d.ts"), "utf8");
  const declared = [...dts.matchAll(/^export (?:function|const|class) (\w+)/gm)].map((m) => m[1]);
  assert.deepEqual(declared.sort(), Object.keys(pkg).sort());
});

test("the declarations type-check a user's code, and refuse a wrong call", () => {
  fs.writeFileSync(path.join(scratch, "use.mts"), `
import { identify, PicviewError, render, text, version } from "picfilter";
import type { Identified, PlacedText } from "picfilter";
const bytes = new Uint8Array(0);
const svg: string = render(bytes, { width: 800, background: "transparent", onWarning: (w: string) => w });
const texts: PlacedText[] = text(bytes.buffer, { encoding: "CP437", force: true });
const side: "left" | "centre" | "right" = texts[0].alignment.horizontal;
const info: Identified = identify(bytes);
const told: number | string = info.isPic ? info.counts.lines : info.reason;
const off: string[] = info.isPic ? info.warnings.map((w) => w.kind + w.object + w.message) : [];
const v: string = version;
try {
  render(bytes);
} catch (e) {
  if (e instanceof PicviewError) console.log(e.code, svg, side, told, v, off);
}
const pdf: Uint8Array = render(bytes, { format: "pdf", pdfa: "none", created: new Date(0), width: 800 });
console.log(pdf.length);
// @ts-expect-error a PDF is bytes, not a string
const notText: string = render(bytes, { format: "pdf" });
// @ts-expect-error no such PDF/A level
render(bytes, { format: "pdf", pdfa: "2b" });
// @ts-expect-error a width is a number of pixels
render(bytes, { width: "800" });
// @ts-expect-error a file that is no chart has no counts
identify(bytes).counts.lines;
`);
  const tsc = path.join(path.dirname(fileURLToPath(import.meta.url)), "node_modules/typescript/bin/tsc");
  const r = run(process.execPath, [tsc, "--noEmit", "--strict", "--module", "nodenext", "--target", "es2022",
    "use.mts"], { cwd: scratch, allowFailure: true });
  assert.equal(r.status, 0, r.stdout + r.stderr);
});

test("the package's version is the project's", () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(scratch, "node_modules", "picfilter", "package.json")));
  assert.equal(pkg.version, manifest.version);
  const native = picview(["--version"]).stdout;
  assert.ok(native.startsWith(`picview ${pkg.version} `), native);
});

test("the package carries the project's licence, named as npm expects", () => {
  const installed = path.join(scratch, "node_modules", "picfilter");
  const manifest = JSON.parse(fs.readFileSync(path.join(installed, "package.json")));
  assert.equal(manifest.license, "MIT");
  const licence = fs.readFileSync(path.join(installed, "LICENSE"), "utf8");
  assert.ok(licence.startsWith("MIT License\n\nCopyright (c) 2026 the picfilter developers\n"), licence);
  assert.equal(licence, fs.readFileSync(path.join(repo, "LICENSE"), "utf8"));
});
