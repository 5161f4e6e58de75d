// picfilter: Lotus PIC charts read by the picfilter module, built to
// WebAssembly, and drawn as SVG by picview's own writer.
import { createPicviewWasm, picviewWasmBinary } from "./picview_wasm.js";
import { bindPicview, picviewInstances, PicviewError } from "./picview.js";

// Compiled once, each instance made from it at once, so that the memory a
// large file took goes with its instance. Where instances may only be made
// asynchronously (a browser's main thread may refuse), one instance serves.
const compiled = await WebAssembly.compile(picviewWasmBinary());
let picview;
try {
  picview = bindPicview(picviewInstances(createPicviewWasm, compiled));
} catch {
  picview = bindPicview(await createPicviewWasm({ wasmBinary: picviewWasmBinary() }));
}

export const version = "@VERSION@";
export const { render, renderTo, text, identify } = picview;
export { PicviewError };
