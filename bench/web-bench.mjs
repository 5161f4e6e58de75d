// The browser viewer's figures for docs/performance.md: the page's size, the
// time from a file chosen to its chart on screen in Chromium (a real chart
// and a 4 MB picture), and the module's read rate per mix built natively and
// to WebAssembly. Run by `make bench-web`; not a test.
//   node bench/web-bench.mjs [ROUNDS]
import { spawnSync } from "node:child_process";
import fs from "node:fs";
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
} finally {
  await browser.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}

// MiB/s per mix, each the best of ten rounds within the one process.
function rates(program, argv) {
  const r = spawnSync(program, argv, { encoding: "utf8", cwd: repo });
  if (r.status !== 0) throw new Error(`${program}: ${r.stderr}`);
  return Object.fromEntries([...r.stdout.matchAll(/^read (\S+) ([\d.]+) MiB\/s$/gm)].map((m) => [m[1], Number(m[2])]));
}
const native = rates(path.join(nativeBuild, "bin/picfilter_read_rate"), []);
const wasm = rates(process.execPath, [path.join(webBuild, "bin/picfilter_read_rate.js")]);
for (const mix of Object.keys(native)) {
  console.log(`read ${mix} native ${native[mix]} MiB/s, wasm ${wasm[mix]} MiB/s, ` +
    `native/wasm ${(native[mix] / wasm[mix]).toFixed(2)}`);
}
