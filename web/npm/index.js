// picfilter: Lotus PIC charts read by the picfilter module, built to
// WebAssembly, and drawn as SVG by picview's own writer.
import { createPicviewWasm, picviewWasmBinary } from "./picview_wasm.js";
import { bindPicview, picviewInstances, PicviewError } from "./picview.js";

// Compiled once; each instance made from it is made at once.
const compiled = await WebAssembly.compile(picviewWasmBinary());
const picview = bindPicview(picviewInstances(createPicviewWasm, compiled));

export const version = "@VERSION@";
export const { render, renderTo, text, identify } = picview;
export { PicviewError };
