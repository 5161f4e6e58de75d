// What the web tests share: where the builds are, the charts, running
// native picview.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const fromEnv = (name, fallback) => path.resolve(process.env[name] ?? fallback);

export const webBuild = fromEnv("PICFILTER_WEB_BUILD", path.join(repo, "build/web"));
export const nativeBuild = fromEnv("PICFILTER_NATIVE_BUILD", path.join(repo, "build/native"));

// Every real chart and every example, in a fixed order.
export function charts() {
  const pics = (dir) =>
    fs.readdirSync(dir).filter((f) => f.endsWith(".pic")).sort().map((f) => path.join(dir, f));
  return [...pics(path.join(repo, "tests/data/corpus")), ...pics(path.join(nativeBuild, "examples"))];
}

export function run(program, args, options = {}) {
  const r = spawnSync(program, args, { encoding: "utf8", maxBuffer: 1 << 30, ...options });
  if (r.error) throw r.error;
  if (r.status !== 0 && !options.allowFailure) {
    throw new Error(`${program} ${args.join(" ")} exited ${r.status}: ${r.stderr}`);
  }
  return r;
}

export function picview(args) {
  return run(path.join(nativeBuild, "bin/picview"), args, {
    allowFailure: true,
    env: { ...process.env, SOURCE_DATE_EPOCH: "0" },
  });
}

// A chart assembled by picasm (tools/picasm.cpp describes its source) into
// `file`.
export function assemble(source, file) {
  fs.writeFileSync(`${file}.txt`, source);
  run(path.join(nativeBuild, "bin/picasm"), [`${file}.txt`, "-o", file]);
  return file;
}

// A string, a line and a polygon wholly outside the page, and a line only
// partly outside it.
export const offPageSource = `textsize 60 60
move 1 1075
text 0x17 "YAXIS"
move 3000 200
line 3500 200
move 3300 300
line 3400 400
polygon 100,2400 900,2400 500,3000
end
`;

// The warnings native picview gives on stderr, in its words.
export function warningsIn(stderr) {
  return [...stderr.matchAll(/^picview: .*?: warning: (.*)$/gm)].map((m) => m[1]);
}

// Debian's Chromium, headless, with a fresh profile in `scratch`, nothing
// downloaded and no call home.
export async function launchChromium(scratch) {
  const { default: puppeteer } = await import("puppeteer-core");
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--no-first-run",
    "--disable-sync",
    `--user-data-dir=${path.join(scratch, "profile")}`,
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args,
  });
}

export function makeScratch(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Polygons of 200 points, lines and strings in turn, in every colour, to
// `size` bytes: some 5,000 of each polygons and strings and 20,000 lines.
export function bigPicture(header, size) {
  const out = Buffer.alloc(size);
  header.copy(out);
  let at = header.length;
  const byte = (b) => (out[at++] = b);
  const word = (w) => {
    byte(w >> 8);
    byte(w & 0xff);
  };
  for (let i = 0; at < size - 1000; i++) {
    byte(0xb1 + (i % 15));
    byte(0x30);
    byte(199);
    const r = 100 + (i % 1000);
    for (let k = 0; k < 200; k++) {
      const a = (k / 200) * 2 * Math.PI;
      word(Math.round(1600 + r * Math.cos(a)));
      word(Math.round(1150 + (r * Math.sin(a)) / 2));
    }
    for (let k = 0; k < 4; k++) {
      byte(0xa0);
      word((i * 7 + k * 800) % 3200);
      word(100);
      byte(0xa2);
      word((i * 7 + k * 800) % 3200);
      word(2200);
    }
    byte(0xa8);
    byte(0x02);
    for (const c of Buffer.from(`string ${i}`)) byte(c);
    byte(0);
  }
  byte(0x60);
  return out.subarray(0, at);
}
