// Puts the viewer together from emscripten's output and web/'s sources:
//   OUT/picview.html  the page, one file with the wasm inside it
//   OUT/npm/          the npm package, ready for `npm pack`
// Usage: assemble.mjs --version V --glue picview_wasm.js --wasm picview_wasm.wasm
//                     --sources web/ --out build/web
import fs from "node:fs";
import path from "node:path";
import { parseArgs } from "node:util";

const { values: args } = parseArgs({
  options: {
    version: { type: "string" },
    glue: { type: "string" },
    wasm: { type: "string" },
    sources: { type: "string" },
    out: { type: "string" },
  },
});
for (const name of ["version", "glue", "wasm", "sources", "out"]) {
  if (!args[name]) throw new Error(`assemble.mjs: --${name} is required`);
}

const read = (...parts) => fs.readFileSync(path.join(...parts), "utf8");
const source = (name) => read(args.sources, name);
const fill = (text, values) =>
  text.replace(/@([A-Z_]+)@/g, (whole, key) => {
    if (!(key in values)) throw new Error(`assemble.mjs: no value for ${whole}`);
    return values[key];
  });

// The loader emscripten wrote, with the wasm beside it as base64: the loader
// is handed the bytes and fetches nothing.
const loader = [
  fs.readFileSync(args.glue, "utf8"),
  `const picviewWasmBase64 = "${fs.readFileSync(args.wasm).toString("base64")}";`,
  picviewWasmBinary.toString(),
].join("\n");

// Decodes the base64 above; ten times quicker than atob and a copy, which
// counts at every start.
function picviewWasmBinary() {
  const text = picviewWasmBase64;
  const digits = new Uint8Array(128);
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (let i = 0; i < 64; i++) digits[alphabet.charCodeAt(i)] = i;
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  const bytes = new Uint8Array((text.length / 4) * 3 - padding);
  for (let i = 0, j = 0; i < text.length; i += 4) {
    const v =
      (digits[text.charCodeAt(i)] << 18) |
      (digits[text.charCodeAt(i + 1)] << 12) |
      (digits[text.charCodeAt(i + 2)] << 6) |
      digits[text.charCodeAt(i + 3)];
    bytes[j++] = v >> 16;
    if (j < bytes.length) bytes[j++] = (v >> 8) & 0xff;
    if (j < bytes.length) bytes[j++] = v & 0xff;
  }
  return bytes;
}
const core = source("src/picview.js");
const values = { VERSION: args.version };

// ---- the npm package ----
const npm = path.join(args.out, "npm");
fs.rmSync(npm, { recursive: true, force: true });
fs.mkdirSync(npm, { recursive: true });
const write = (name, text) => fs.writeFileSync(path.join(npm, name), text);
write("picview_wasm.js", `${loader}\nexport { createPicviewWasm, picviewWasmBinary };\n`);
write("picview.js", `${core}\nexport { bindPicview, picviewInstances, PicviewError };\n`);
write("index.js", fill(source("npm/index.js"), values));
write("index.d.ts", source("npm/index.d.ts"));
write("README.md", source("npm/README.md"));
write("package.json", fill(source("npm/package.json"), values));
write("LICENSE", source("../LICENSE"));

// ---- the page ----
// The viewer's parts, in this order in one script: each uses only those
// before it. Every script in page/ is one of them.
const PAGE_PARTS = ["base", "svg-file", "painters", "find", "strings-list", "zoom", "save", "chart-view", "page"];
const unlisted = fs.readdirSync(path.join(args.sources, "page"))
  .filter((f) => f.endsWith(".js") && !PAGE_PARTS.includes(f.slice(0, -3)));
if (unlisted.length > 0) throw new Error(`assemble.mjs: page/${unlisted[0]} is not in PAGE_PARTS`);
const parts = PAGE_PARTS.map((name) => fill(source(`page/${name}.js`), values));
// Everything inline; a "</script" inside the code would end it early.
const script = [loader, core, ...parts].join("\n");
if (/<\/script/i.test(script)) throw new Error("assemble.mjs: the page's script holds </script");
const page = fill(source("page/picview.html"), { ...values, STYLE: source("page/page.css"), SCRIPT: script });
fs.writeFileSync(path.join(args.out, "picview.html"), page);
