// The browser viewer's figures for docs/performance.md: the page's size, the
// time from a file chosen to its chart on screen in Chromium (a real chart
// and a 4 MB picture), the npm package's peak memory and output on large
// pictures of lines against native picview's, and the module's read rate per
// mix, and the limit loop's, built natively and to WebAssembly (run under
// Node and in Chromium). Run by `make bench-web`; not a test.
//   node bench/web-bench.mjs [ROUNDS]
import { spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { bigPicture, launchChromium, makeScratch, nativeBuild, webBuild } from "../web/tests/support.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const rounds = Number(process.argv[2] ?? 10);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const page = path.join(webBuild, "picview.html");
console.log(`page ${fs.statSync(page).size} bytes`);

const scratch = makeScratch("picfilter-bench-");
const real = path.join(repo, "tests/data/corpus/pcsig0588-demo.pic");
const big = path.join(scratch, "big.pic");
fs.writeFileSync(big, bigPicture(fs.readFileSync(real).subarray(0, 17), 4 << 20));

const browser = await launchChromium(scratch);
try {
  for (const file of [real, big]) {
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const tab = await browser.newPage();
      await tab.goto(pathToFileURL(page).href);
      await tab.waitForSelector("body[data-ready]");
      await (await tab.$("#files")).uploadFile(file);
      await tab.waitForSelector(".chart[data-state=shown]", { timeout: 120_000 });
      times.push(await tab.evaluate(() => performance.getEntriesByType("measure")[0].duration));
      await tab.close();
    }
    const mb = (fs.statSync(file).size / 1e6).toFixed(2);
    console.log(`shown ${path.basename(file)} (${mb} MB) median ${median(times).toFixed(0)} ms, ` +
      `min ${Math.min(...times).toFixed(0)} ms over ${rounds}`);
  }
  await pageAtScale();
} finally {
  await browser.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}

// The npm package on pictures of `mb` MB of lines (five bytes each), one
// call in a process of its own: its peak resident memory (VmHWM) over the
// process's own before the picture was made and the picture's bytes, what it
// gave (the SVG's SHA-256, to set beside native picview's), and the resident
// memory over the same once the call is over and garbage collected.
const npmEntry = pathToFileURL(path.join(webBuild, "npm/index.js")).href;
const header = [...fs.readFileSync(real).subarray(0, 17)];
function npmCall(call, mb) {
  const script = `
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { Writable } from "node:stream";
import * as pkg from ${JSON.stringify(npmEntry)};
const status = (key) => parseInt(fs.readFileSync("/proc/self/status", "utf8").split(key + ":")[1], 10) * 1024;
const base = status("VmHWM");
const n = Math.floor((${mb} * 1e6 - 18) / 5);
const bytes = Buffer.alloc(17 + n * 5 + 1);
bytes.set(${JSON.stringify(header)});
for (let i = 0, at = 17; i < n; i++, at += 5) {
  bytes[at] = 0xa2;
  bytes.writeUInt16BE(i % 3200, at + 1);
  bytes.writeUInt16BE((i * 7) % 2300, at + 3);
}
bytes[bytes.length - 1] = 0x60;
fs.writeFileSync(process.argv[2], bytes);
const options = { name: path.basename(process.argv[2]) };
const start = performance.now();
let result;
try {
  if (${JSON.stringify(call)} === "identify") result = pkg.identify(bytes, options).counts.lines + " lines";
  if (${JSON.stringify(call)} === "render") result = crypto.createHash("sha256").update(pkg.render(bytes, options)).digest("hex");
  if (${JSON.stringify(call)} === "renderTo") {
    const hash = crypto.createHash("sha256");
    await pkg.renderTo(bytes, new Writable({ write(piece, e, done) { hash.update(piece); setImmediate(done); } }), options);
    result = hash.digest("hex");
  }
} catch (e) {
  result = e.constructor.name + " " + e.code + ": " + e.message;
}
const ms = performance.now() - start;
const peak = status("VmHWM") - base - bytes.length;
global.gc();
await new Promise((resolve) => setTimeout(resolve, 50));
global.gc();
console.log(JSON.stringify({ result, ms, peak, after: status("VmRSS") - base - bytes.length }));
`;
  const file = path.join(npmScratch, `${call}.mjs`);
  fs.writeFileSync(file, script);
  const pic = path.join(npmScratch, `${mb}.pic`);
  const r = spawnSync(process.execPath, ["--expose-gc", file, pic], { encoding: "utf8" });
  if (r.status !== 0 || r.stderr) throw new Error(`${call} ${mb} MB: ${r.stderr}`);
  return { ...JSON.parse(r.stdout), pic };
}

// Native picview's SVG of the same picture, by its SHA-256.
function nativeSvgDigest(pic) {
  const svg = path.join(npmScratch, "native.svg");
  const r = spawnSync(path.join(nativeBuild, "bin/picview"), ["render", "-f", "svg", "-o", svg, pic], {
    encoding: "utf8",
  });
  if (r.status !== 0) throw new Error(`picview: ${r.stderr}`);
  const hash = crypto.createHash("sha256");
  const fd = fs.openSync(svg, "r");
  const chunk = Buffer.alloc(1 << 20);
  for (let n; (n = fs.readSync(fd, chunk)) > 0; ) hash.update(chunk.subarray(0, n));
  fs.closeSync(fd);
  fs.rmSync(svg);
  return hash.digest("hex");
}

const npmScratch = makeScratch("picfilter-bench-npm-");
const MiB = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
try {
  // The largest picture of lines the default input limit takes.
  const atLimit = Math.floor((64 * 2 ** 20) / 1e6);
  for (const [call, mb] of [["identify", 50], ["render", 8], ["renderTo", 50], ["identify", atLimit],
    ["render", atLimit], ["renderTo", atLimit]]) {
    const got = npmCall(call, mb);
    let told = got.result;
    if (/^[0-9a-f]{64}$/.test(got.result)) {
      told = got.result === nativeSvgDigest(got.pic) ? "native's bytes" : "NOT native's bytes";
    }
    fs.rmSync(got.pic);
    console.log(`npm ${call} ${mb} MB of lines: ${told}; ${(got.ms / 1000).toFixed(1)} s, peak ` +
      `${MiB(got.peak)} over the process and the picture, ${MiB(got.after)} more than before once collected`);
  }
} finally {
  fs.rmSync(npmScratch, { recursive: true, force: true });
}

// MiB/s per mix and side ("read": the module, "limit": the limit loop), each
// the best of ten rounds within the one run, from the program's output; its
// last line says that it ran to the end.
function rateKeys(stdout) {
  if (!/^seen \d+$/m.test(stdout)) throw new Error(`picfilter_read_rate stopped short:\n${stdout}`);
  return Object.fromEntries(
    [...stdout.matchAll(/^(read|limit) (\S+) ([\d.]+) MiB\/s$/gm)].map((m) => [`${m[1]} ${m[2]}`, Number(m[3])]),
  );
}
function rates(program, argv) {
  const r = spawnSync(program, argv, { encoding: "utf8", cwd: repo });
  if (r.status !== 0) throw new Error(`${program}: ${r.stderr}`);
  return rateKeys(r.stdout);
}

// The WebAssembly build's two files as a page loads them, from an HTTP server
// of this process on 127.0.0.1 (nothing leaves the machine). The page is
// cross-origin isolated, so that Chromium's performance.now(), the program's
// clock, steps by 5 us rather than 100 us; the page reports the step it saw.
const rateFiles = {
  "/picfilter_read_rate.js": "text/javascript",
  "/picfilter_read_rate.wasm": "application/wasm",
};
const ratePage = `<!doctype html>
<meta charset="utf-8">
<title>picfilter_read_rate</title>
<script>
  // A block of its own: the loader's names are global.
  {
    const out = [];
    const errors = [];
    // The clock's least step, in us.
    const step = () => {
      let least = Infinity;
      for (let i = 0; i < 20; i++) {
        const t = performance.now();
        let u;
        while ((u = performance.now()) === t);
        least = Math.min(least, u - t);
      }
      return least * 1000;
    };
    // The loader compiles the bytes it is given at once; they are fetched
    // before it starts, so that no fetch falls in its run.
    window.readRate = fetch("picfilter_read_rate.wasm")
      .then((r) => r.arrayBuffer())
      .then((wasmBinary) => new Promise((resolve) => {
        const done = (status) => resolve({ status, out: out.join("\\n"), errors: errors.join("\\n"),
          isolated: crossOriginIsolated, stepUs: step() });
        window.Module = {
          wasmBinary,
          arguments: new URLSearchParams(location.search).getAll("mix"),
          print: (line) => out.push(line),
          printErr: (line) => errors.push(line),
          onExit: done,
          onAbort: (what) => done("aborted: " + what),
          postRun: [() => done(0)],
        };
        const loader = document.createElement("script");
        loader.src = "picfilter_read_rate.js";
        document.head.append(loader);
      }));
  }
</script>
`;
async function serveReadRate() {
  const server = http.createServer((request, response) => {
    const file = new URL(request.url, "http://127.0.0.1").pathname;
    const type = rateFiles[file];
    const headers = { "Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp" };
    if (file === "/") {
      response.writeHead(200, { ...headers, "Content-Type": "text/html; charset=utf-8" }).end(ratePage);
    } else if (type) {
      response.writeHead(200, { ...headers, "Content-Type": type });
      fs.createReadStream(path.join(webBuild, "bin", file)).pipe(response);
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

// One run of the program on `mix` in a fresh tab: its rates, and the clock's
// step.
async function chromiumRates(browser, url, mix) {
  const tab = await browser.newPage();
  try {
    const failures = [];
    tab.on("pageerror", (e) => failures.push(e.message));
    await tab.goto(`${url}?mix=${encodeURIComponent(mix)}`);
    const r = await tab.evaluate(() => window.readRate);
    if (r.status !== 0 || r.errors || failures.length) {
      throw new Error(`picfilter_read_rate in Chromium: ${r.status} ${r.errors} ${failures.join("; ")}`);
    }
    return { rates: rateKeys(r.out), isolated: r.isolated, stepUs: r.stepUs };
  } finally {
    await tab.close();
  }
}

// Runs of each engine interleaved, one mix at a time in a process or tab of
// its own, starting with the next engine in turn, so that a busy spell of the
// machine falls on all; each one's median beside the others', with the
// spread. A mix to a process, because an engine compiles the module's reading
// for what it has seen it do so far: Chromium read colours much faster on
// their own than after lines. The limit's ratio is the least the module's
// could be: the same output calls and block reads with no opcode read.
const rateGoal = 1.5;
const rateRuns = 9;
const nativeRate = path.join(nativeBuild, "bin/picfilter_read_rate");
const listed = spawnSync(nativeRate, ["--list"], { encoding: "utf8" });
if (listed.status !== 0) throw new Error(`${nativeRate} --list: ${listed.error ?? listed.stderr}`);
const mixes = listed.stdout.split("\n").filter(Boolean);
const rateScratch = makeScratch("picfilter-bench-rate-");
const { server, url } = await serveReadRate();
const rateBrowser = await launchChromium(rateScratch);
const steps = new Set();
const engines = {
  native: { runs: [], run: (mix) => rates(nativeRate, [mix]) },
  Node: { runs: [], run: (mix) => rates(process.execPath, [path.join(webBuild, "bin/picfilter_read_rate.js"), mix]) },
  Chromium: {
    runs: [],
    run: async (mix) => {
      const got = await chromiumRates(rateBrowser, url, mix);
      if (!got.isolated) throw new Error("the read-rate page is not cross-origin isolated");
      steps.add(got.stepUs.toFixed(1));
      return got.rates;
    },
  },
};
const order = Object.values(engines);
try {
  const { product, jsVersion } = await (await rateBrowser.target().createCDPSession()).send("Browser.getVersion");
  console.log(`read rate engines: native GCC build; Node ${process.versions.node} (V8 ${process.versions.v8}); ` +
    `${product} (V8 ${jsVersion})`);
  for (let i = 0; i < rateRuns; i++) {
    for (const engine of order) engine.runs.push({});
    for (const mix of mixes) {
      for (let k = 0; k < order.length; k++) {
        const engine = order[(i + k) % order.length];
        Object.assign(engine.runs[i], await engine.run(mix));
      }
    }
  }
} finally {
  await rateBrowser.close();
  server.close();
  fs.rmSync(rateScratch, { recursive: true, force: true });
}
console.log(`read rate in Chromium: performance.now() steps of ${[...steps].join(", ")} us seen, ` +
  `rounds of at least 50 ms`);
const spread = (name, key) => {
  const xs = engines[name].runs.map((r) => r[key]);
  return { median: median(xs), low: Math.min(...xs), high: Math.max(...xs) };
};
const ratio = (name, key) => spread("native", key).median / spread(name, key).median;
const told = ({ median, low, high }) => `${median.toFixed(0)} (${low.toFixed(0)} to ${high.toFixed(0)})`;
const wasm = ["Node", "Chromium"];
const keys = Object.keys(engines.native.runs[0]);
for (const key of keys) {
  console.log(`${key} MiB/s: native ${told(spread("native", key))}, ` +
    wasm.map((name) => `${name} ${told(spread(name, key))}`).join(", ") +
    `; native/wasm of the medians ${wasm.map((name) => `${name} ${ratio(name, key).toFixed(2)}`).join(", ")}` +
    ` over ${rateRuns} runs each`);
}
// The goal, last: the module's rate in each engine within rateGoal of native.
for (const key of keys.filter((k) => k.startsWith("read "))) {
  console.log(`${key} native/wasm: ` + wasm.map((name) => {
    const r = ratio(name, key).toFixed(2);
    return `${name} ${r} ${Number(r) <= rateGoal ? "meets" : "DOES NOT meet"} ${rateGoal}`;
  }).join(", "));
}

// ---- the page at scale: long tasks, memory, many charts ----

// Lines of 5 bytes each (a line record to a new point), to `size` bytes.
function tinyPicture(header, size) {
  const out = Buffer.alloc(size);
  header.copy(out);
  let at = header.length;
  for (let i = 0; at < size - 6; i++) {
    out[at++] = 0xa2;
    out.writeUInt16BE((i * 7) % 3200, at);
    out.writeUInt16BE((i * 13) % 2300, at + 2);
    at += 4;
  }
  out[at++] = 0x60;
  return out.subarray(0, at);
}

// The renderers' peak and present resident memory, MB, from /proc: every
// process descended from the browser's that is a renderer.
function renderers(browser) {
  const parent = new Map();
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      parent.set(pid, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch {
      // gone meanwhile
    }
  }
  const root = String(browser.process().pid);
  const descends = (pid) => {
    for (let p = pid; p && p !== "0" && p !== "1"; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  const found = [];
  for (const pid of parent.keys()) {
    if (!descends(pid)) continue;
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
      const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(status)[1]);
      found.push({ pid, peak: kb("VmHWM") / 1024, now: kb("VmRSS") / 1024 });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// A browser of its own, with a profile of its own, for `fn`.
async function withBrowser(fn) {
  const own = makeScratch("picfilter-bench-page-");
  const browser = await launchChromium(own);
  try {
    return await fn(browser);
  } finally {
    await browser.close();
    fs.rmSync(own, { recursive: true, force: true });
  }
}

// A fresh tab with the page, watching its long tasks.
async function watchedTab(browser) {
  const tab = await browser.newPage();
  await tab.goto(pathToFileURL(page).href);
  await tab.waitForSelector("body[data-ready]");
  await tab.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration)))
      .observe({ type: "longtask" });
  });
  return tab;
}

// One file chosen to shown: the page's own measure, the longest task and
// the renderer's peak memory.
function shownOnce(file) {
  return withBrowser(async (browser) => {
    const tab = await watchedTab(browser);
    await (await tab.$("#files")).uploadFile(file);
    await tab.waitForSelector(".chart[data-state=shown], .chart[data-state=failed]", { timeout: 600_000 });
    const state = await tab.$eval(".chart", (c) => c.dataset.state);
    const { ms, longest, over200 } = await tab.evaluate(() => ({
      ms: performance.getEntriesByType("measure")[0]?.duration,
      longest: Math.max(0, ...window.longTasks),
      over200: window.longTasks.filter((d) => d > 200).length,
    }));
    const peak = Math.max(...renderers(browser).map((r) => r.peak));
    return { state, ms, longest, over200, peak };
  });
}

// Charts opened and closed one after another in one tab: the renderer's
// memory at the start and after, each after a collection.
function openedAndClosed(count) {
  return withBrowser(async (browser) => {
    const tab = await watchedTab(browser);
    const cdp = await tab.createCDPSession();
    const settled = async () => {
      await cdp.send("HeapProfiler.collectGarbage");
      await new Promise((r) => setTimeout(r, 500));
      await cdp.send("HeapProfiler.collectGarbage");
      const heap = (await cdp.send("Runtime.getHeapUsage")).usedSize / 1e6;
      return { heap, rss: Math.max(...renderers(browser).map((r) => r.now)) };
    };
    const start = await settled();
    const input = await tab.$("#files");
    for (let i = 0; i < count; i++) {
      await input.uploadFile(real);
      // The handle let go, or it would keep every chart alive itself.
      await (await tab.waitForSelector(".chart[data-state=shown]")).dispose();
      await tab.$eval(".chart .close", (b) => b.click());
      await tab.waitForFunction(() => !document.querySelector(".chart"));
    }
    return { start, end: await settled() };
  });
}

async function pageAtScale() {
  const header = fs.readFileSync(real).subarray(0, 17);
  const cases = [
    ["the 4 MB picture", big],
    ["8 MB of lines", tinyPicture(header, 8 << 20)],
    ["32 MB of lines", tinyPicture(header, 32 << 20)],
  ];
  for (const [what, bytes] of cases) {
    const file = typeof bytes === "string" ? bytes : path.join(scratch, `${what.replace(/\W+/g, "-")}.pic`);
    if (typeof bytes !== "string") fs.writeFileSync(file, bytes);
    const r = await shownOnce(file);
    console.log(`page ${what} (${(fs.statSync(file).size / 1e6).toFixed(1)} MB): ${r.state} in ${r.ms?.toFixed(0)} ms, ` +
      `longest task ${r.longest.toFixed(0)} ms, ${r.over200} over 200 ms, renderer peak ${r.peak.toFixed(0)} MB`);
  }
  const many = Number(process.env.PAGE_CHARTS ?? 1000);
  const { start, end } = await openedAndClosed(many);
  console.log(`page ${many} charts opened and closed: renderer ${start.rss.toFixed(0)} MB → ${end.rss.toFixed(0)} MB, ` +
    `JS heap ${start.heap.toFixed(1)} MB → ${end.heap.toFixed(1)} MB`);
}
