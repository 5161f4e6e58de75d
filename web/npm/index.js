// picfilter: Lotus PIC charts read by the picfilter module, built to
// WebAssembly, and drawn as SVG by picview's own writer.
import { createPicviewWasm, picviewWasmBinary } from "./picview_wasm.js";
import { bindPicview, PicviewError } from "./picview.js";

const picview = bindPicview(await createPicviewWasm({ wasmBinary: picviewWasmBinary() }));

export const version = "@VERSION@";
export const { render, text, identify } = picview;
export { PicviewError };
