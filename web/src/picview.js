// What the page and the npm package share: the module's WebAssembly build
// bound to JavaScript. Every byte of the file is read by the module itself
// (web/bridge.cpp); this only moves bytes in and strings out.
//
// A plain script: the build puts it into the page as it stands and adds the
// export for the package.

/** An error picview reports: `code` says which kind, `message` the reason. */
class PicviewError extends Error {
  constructor(code, message) {
    super(message);
    this.name = "PicviewError";
    this.code = code;
  }
}

function bindPicview(wasm) {
  const utf8 = new TextDecoder("utf-8");
  const encoder = new TextEncoder();

  // picview render's own defaults, from the C++ that has them.
  const DEFAULT_DPI = wasm._picview_default_dpi();
  const DEFAULT_ENCODING = cString(wasm._picview_default_encoding());

  // The module's kinds of input, in the order picview_kind numbers them.
  const KINDS = ["full", "first 12 bytes", "empty", "other"];

  function cString(pointer, length) {
    const heap = wasm.HEAPU8;
    let end = pointer + (length ?? 0);
    if (length === undefined) while (heap[end] !== 0) end++;
    return utf8.decode(heap.subarray(pointer, end));
  }

  // Calls `fn` with the strings copied into the module's memory.
  function withStrings(strings, fn) {
    const pointers = strings.map((s) => {
      const bytes = encoder.encode(String(s));
      const p = wasm._malloc(bytes.length + 1);
      wasm.HEAPU8.set(bytes, p);
      wasm.HEAPU8[p + bytes.length] = 0;
      return p;
    });
    try {
      return fn(...pointers);
    } finally {
      for (const p of pointers) wasm._free(p);
    }
  }

  function asBytes(input) {
    if (input instanceof Uint8Array) return input;
    if (input instanceof ArrayBuffer) return new Uint8Array(input);
    if (ArrayBuffer.isView(input)) {
      return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
    }
    throw new PicviewError(
      "EINVAL",
      "the file must be given as bytes (Uint8Array, ArrayBuffer or Buffer)",
    );
  }

  function integerOption(options, name) {
    const v = options[name];
    if (v === undefined || v === null) return 0;
    if (!Number.isInteger(v) || v < 1) {
      throw new PicviewError("EINVAL", `${name} must be a whole number of pixels, 1 or more`);
    }
    return v;
  }

  function stringOption(options, name, fallback) {
    const v = options[name] ?? fallback;
    if (typeof v !== "string") throw new PicviewError("EINVAL", `${name} must be a string`);
    return v;
  }

  // One file being read: bytes go in with `write` (the page fills it a slice
  // at a time) or all at once, then `start` and `read` until it ends.
  class Picture {
    constructor(size) {
      this.size = size;
      this.buffer = wasm._malloc(Math.max(size, 1));
      if (!this.buffer) throw new PicviewError("ENOMEM", "not enough memory for the file");
      this.handle = 0;
      this.ended = false;
      this.warning = "";
    }

    static of(bytes) {
      const picture = new Picture(bytes.length);
      picture.write(0, bytes);
      picture.open();
      return picture;
    }

    write(offset, bytes) {
      wasm.HEAPU8.set(bytes, this.buffer + offset);
    }

    // The bytes are all there: the module gets its copy and the staging
    // buffer goes.
    open() {
      this.handle = wasm._picview_open(this.buffer, this.size);
      wasm._free(this.buffer);
      this.buffer = 0;
      this.kind = KINDS[wasm._picview_kind(this.handle)];
      this.isPic = this.kind === "full" || this.kind === "first 12 bytes";
    }

    refusal() {
      return cString(wasm._picview_refusal(this.handle));
    }

    // Refuses what picview refuses unless `force`.
    check(force) {
      if (this.kind === "empty") throw new PicviewError("EEMPTY", this.refusal());
      if (this.kind === "other" && !force) throw new PicviewError("ENOTPIC", this.refusal());
    }

    start(stopEvery = 0) {
      if (wasm._picview_start(this.handle, stopEvery) !== 0) this.fail();
    }

    // One read of the module; true once the picture has ended.
    read() {
      const r = wasm._picview_read(this.handle);
      if (r < 0) this.fail();
      if (r === 1 && !this.ended) {
        this.ended = true;
        this.warning = cString(wasm._picview_warning(this.handle));
      }
      return this.ended;
    }

    readAll() {
      this.start(0);
      while (!this.read());
    }

    get counts() {
      return {
        lines: wasm._picview_count(this.handle, 0),
        polygons: wasm._picview_count(this.handle, 1),
        texts: wasm._picview_count(this.handle, 2),
      };
    }

    // The objects that lie wholly outside the page, as picview identify
    // --json lists them under "warnings": the first 100, and `more` past them.
    outside(options = {}) {
      const encoding = stringOption(options, "encoding", "CP437");
      const count = withStrings([encoding], (e) => wasm._picview_outside_count(this.handle, e));
      if (count < 0) this.fail("EINVAL");
      const found = [];
      for (let i = 0; i < count; i++) {
        const name = (which) => cString(wasm._picview_outside_name(this.handle, i, which));
        const kind = name(0);
        const off = { kind, object: wasm._picview_outside_object(this.handle, i) };
        if (kind === "string") off.text = name(1);
        off.message = name(2);
        found.push(off);
      }
      found.more = wasm._picview_outside_untold(this.handle);
      found.moreMessage = cString(wasm._picview_outside_untold_message(this.handle));
      return found;
    }

    // Every warning in picview's words: the objects off the page, then how
    // the picture ended.
    warnings(options = {}) {
      const outside = this.outside(options);
      const messages = outside.map((off) => off.message);
      if (outside.more > 0) messages.push(outside.moreMessage);
      if (this.warning) messages.push(this.warning);
      return messages;
    }

    // Starts the SVG document picview writes for these options; drawSvg
    // writes it, `count` objects at a time.
    beginSvg(options = {}) {
      const width = integerOption(options, "width");
      const height = integerOption(options, "height");
      const dpi = options.dpi ?? DEFAULT_DPI;
      if (typeof dpi !== "number" || !Number.isFinite(dpi) || dpi <= 0) {
        throw new PicviewError("EINVAL", "dpi must be a number above 0");
      }
      // "": the picture's own, as picview has it.
      const background = stringOption(options, "background", "");
      const encoding = stringOption(options, "encoding", DEFAULT_ENCODING);
      const name = stringOption(options, "name", "");
      const r = withStrings([background, encoding, name], (b, e, n) =>
        wasm._picview_svg_begin(this.handle, width, height, dpi, b, e, n),
      );
      if (r !== 0) this.fail("EINVAL");
    }

    // The whole document once it is written, else null.
    drawSvg(count = 0xffffffff) {
      const r = wasm._picview_svg_draw(this.handle, count);
      if (r < 0) this.fail();
      if (r === 0) return null;
      return cString(wasm._picview_output(this.handle), wasm._picview_output_size(this.handle));
    }

    svg(options = {}) {
      this.beginSvg(options);
      return this.drawSvg();
    }

    // Every string with where and how it is drawn, as picview text --json
    // lists them.
    texts(options = {}) {
      const encoding = stringOption(options, "encoding", DEFAULT_ENCODING);
      const count = wasm._picview_text_count(this.handle);
      const texts = [];
      withStrings([encoding], (e) => {
        if (wasm._picview_check_encoding(this.handle, e) !== 0) this.fail("EINVAL");
        for (let i = 0; i < count; i++) {
          const p = wasm._picview_text_string(this.handle, i, e);
          if (!p) this.fail("EINVAL");
          const value = (which) => wasm._picview_text_value(this.handle, i, which);
          const name = (which) => cString(wasm._picview_text_name(this.handle, i, which));
          texts.push({
            index: i,
            text: cString(p),
            x: value(0),
            y: value(1),
            angle: value(2),
            alignment: { horizontal: name(0), vertical: name(1), value: value(4) },
            size: value(3),
            color: name(2),
          });
        }
      });
      return texts;
    }

    fail(code = "EFAILED") {
      throw new PicviewError(code, cString(wasm._picview_error(this.handle)));
    }

    close() {
      if (this.buffer) wasm._free(this.buffer);
      if (this.handle) wasm._picview_close(this.handle);
      this.buffer = 0;
      this.handle = 0;
    }
  }

  // Options are an object, or not given; anything else is refused as picview
  // refuses a bad option, not left to fail as a property read.
  function optionsOf(options) {
    if (options === undefined) return {};
    if (options === null || typeof options !== "object" || Array.isArray(options)) {
      throw new PicviewError("EINVAL", "the options must be an object");
    }
    return options;
  }

  function withPicture(bytes, options, fn) {
    options = optionsOf(options);
    const picture = Picture.of(asBytes(bytes));
    try {
      picture.check(options.force);
      picture.readAll();
      return fn(picture);
    } finally {
      picture.close();
    }
  }

  function render(bytes, given) {
    const options = optionsOf(given);
    return withPicture(bytes, options, (picture) => {
      const svg = picture.svg(options);
      if (typeof options.onWarning === "function") picture.warnings(options).forEach(options.onWarning);
      return svg;
    });
  }

  function text(bytes, given) {
    const options = optionsOf(given);
    return withPicture(bytes, options, (picture) => picture.texts(options));
  }

  function identify(bytes, options = {}) {
    const data = asBytes(bytes);
    const picture = Picture.of(data);
    try {
      const result = { isPic: picture.isPic, size: data.length };
      if (!picture.isPic) {
        return { ...result, reason: picture.refusal(), counts: null, warnings: [] };
      }
      picture.readAll();
      result.header = picture.kind;
      result.counts = picture.counts;
      if (picture.warning) result.warning = picture.warning;
      const outside = picture.outside(options);
      result.warnings = [...outside];
      if (outside.more > 0) result.moreWarnings = outside.more;
      return result;
    } finally {
      picture.close();
    }
  }

  return { render, text, identify, Picture, PicviewError };
}
