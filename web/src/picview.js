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

// Makes fresh instances of the module at once from its compiled code, each
// printing nowhere: what it would say goes to `told`.
function picviewInstances(createPicviewWasm, compiled) {
  return (told) => {
    const wasm = {
      instantiateWasm(imports, receive) {
        const instance = new WebAssembly.Instance(compiled, imports);
        receive(instance, compiled);
        return instance.exports;
      },
      print: told,
      printErr: told,
      onAbort: told,
    };
    // The loader fills in the object it is given, and with the instance
    // made here it is ready before the call returns.
    createPicviewWasm(wasm).catch(() => {});
    if (!wasm.calledRun) throw new PicviewError("EFAILED", "the WebAssembly module did not start");
    return wasm;
  };
}

// `source` is the module's instance, used for every call; or, from
// picviewInstances, a maker of fresh ones: then an instance whose memory a
// call grew (WebAssembly memory never shrinks) or that failed inside is let
// go once no picture is open in it, and the next call makes a new one.
function bindPicview(source) {
  const utf8 = new TextDecoder("utf-8");
  const encoder = new TextEncoder();

  const fresh = typeof source === "function" ? source : null;
  let said = "";  // what the instance last printed or aborted with
  const told = (text) => {
    said = String(text);
  };
  let wasm = fresh ? fresh(told) : source;
  const startBytes = wasm.HEAPU8.length;
  let open = 0;  // pictures open in this instance
  let broken = false;

  // picview's own defaults and bounds, from the C++ that has them.
  const DEFAULT_DPI = wasm._picview_default_dpi();
  const DEFAULT_ENCODING = cString(wasm._picview_default_encoding());
  const MAX_PIXELS = wasm._picview_max_pixels();
  const DEFAULT_INPUT_LIMIT = wasm._picview_default_input_limit();
  // What picview's --input-limit takes at most.
  const MOST_INPUT_LIMIT = 2 ** 30;

  const HEAP_MOST = wasm._picview_heap_most();
  const MiB = (bytes) => `${bytes / 2 ** 20} MiB`;

  // Objects drawn between two handovers of the document to JavaScript.
  const SLICE_OBJECTS = 8192;

  // The module's kinds of input, in the order picview_kind numbers them.
  const KINDS = ["full", "first 12 bytes", "empty", "other"];

  function cString(pointer, length) {
    const heap = wasm.HEAPU8;
    let end = pointer + (length ?? 0);
    if (length === undefined) while (heap[end] !== 0) end++;
    return utf8.decode(heap.subarray(pointer, end));
  }

  // Calls `fn` with each string copied into the module's memory as a
  // pointer and a length: a NUL inside is kept.
  function withStrings(strings, fn) {
    const pointers = [];
    try {
      const args = strings.flatMap((s) => {
        const bytes = encoder.encode(String(s));
        const p = wasm._malloc(bytes.length + 1);
        if (!p) throw new PicviewError("ENOMEM", "not enough memory for the options");
        pointers.push(p);
        wasm.HEAPU8.set(bytes, p);
        return [p, bytes.length];
      });
      return fn(...args);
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
    // Past what a page can have; picview's own check has the rest.
    if (v > MAX_PIXELS) throw new PicviewError("EINVAL", `${name} ${v} is outside 1 to ${MAX_PIXELS} pixels`);
    return v;
  }

  function stringOption(options, name, fallback) {
    const v = options[name] ?? fallback;
    if (typeof v !== "string") throw new PicviewError("EINVAL", `${name} must be a string`);
    return v;
  }

  function booleanOption(options, name) {
    const v = options[name] ?? false;
    if (typeof v !== "boolean") throw new PicviewError("EINVAL", `${name} must be true or false`);
    return v;
  }

  function functionOption(options, name) {
    const v = options[name];
    if (v !== undefined && v !== null && typeof v !== "function") {
      throw new PicviewError("EINVAL", `${name} must be a function`);
    }
    return v ?? null;
  }

  function limitOption(options) {
    const v = options.inputLimit ?? DEFAULT_INPUT_LIMIT;
    if (!Number.isInteger(v) || v < 1 || v > MOST_INPUT_LIMIT) {
      throw new PicviewError("EINVAL", `inputLimit must be a whole number of bytes, 1 to ${MOST_INPUT_LIMIT}`);
    }
    return v;
  }

  // One file being read: bytes go in with `write` (the page fills it a slice
  // at a time) or all at once, then `start` and `read` until it ends. Each
  // start reads the file again from its beginning, and what it is asked for
  // (beginSvg, the strings) comes as the module sends it.
  class Picture {
    constructor(size) {
      this.size = size;
      this.handle = wasm._picview_create(size);
      if (!this.handle) throw new PicviewError("ENOMEM", "not enough memory for the file");
      open++;
      this.reading = false;
      this.ended = false;
      this.warning = "";
      this.faceWarning = "";
      this.text = null;  // the SVG drawn so far
      this.pieces = null;  // the PDF's bytes drawn so far
    }

    static of(bytes, inputLimit = DEFAULT_INPUT_LIMIT) {
      if (bytes.length > inputLimit) {
        throw new PicviewError(
          "EFBIG",
          `more than ${inputLimit} bytes, the most read into memory (the inputLimit option raises it)`,
        );
      }
      const picture = new Picture(bytes.length);
      try {
        picture.write(0, bytes);
        picture.open();
      } catch (e) {
        picture.close();
        throw e;
      }
      return picture;
    }

    write(offset, bytes) {
      wasm.HEAPU8.set(bytes, wasm._picview_buffer(this.handle) + offset);
    }

    // The bytes are all there: the module reads them where they were written.
    open() {
      wasm._picview_open(this.handle);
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

    // A read of the whole file, stopping every `stopEvery` objects; the
    // strings are kept for `texts` unless `keepTexts` is false.
    start(stopEvery = 0, keepTexts = true) {
      wasm._picview_keep_texts(this.handle, keepTexts ? 1 : 0);
      this.ended = false;
      if (wasm._picview_start(this.handle, stopEvery) !== 0) this.fail();
      this.reading = true;
    }

    // One read of the module; true once the picture has ended.
    read() {
      const r = wasm._picview_read(this.handle);
      if (r < 0) {
        this.reading = false;
        this.fail(r === -2 ? "EINVAL" : "EFAILED");
      }
      if (r === 1 && !this.ended) {
        this.ended = true;
        this.reading = false;
        this.warning = cString(wasm._picview_end_warning(this.handle));
        this.faceWarning = cString(wasm._picview_face_warning(this.handle));
      }
      return this.ended;
    }

    readAll(keepTexts = true) {
      this.start(0, keepTexts);
      while (!this.read());
    }

    get counts() {
      return {
        lines: wasm._picview_count(this.handle, 0),
        polygons: wasm._picview_count(this.handle, 1),
        texts: wasm._picview_count(this.handle, 2),
      };
    }

    // The next read also finds the objects off the page, for `outside` in
    // this encoding.
    watch(encoding) {
      withStrings([encoding], (e, n) => {
        if (wasm._picview_watch(this.handle, e, n) !== 0) this.fail("EINVAL");
      });
    }

    // The objects that lie wholly outside the page, as picview identify
    // --json lists them under "warnings": the first 100, and `more` past them.
    outside(options = {}) {
      const encoding = stringOption(options, "encoding", "CP437");
      const count = withStrings([encoding], (e, n) => wasm._picview_outside_count(this.handle, e, n));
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
    // the picture ended, then the characters the text face lacks.
    warnings(options = {}) {
      const outside = this.outside(options);
      const messages = outside.map((off) => off.message);
      if (outside.more > 0) messages.push(outside.moreMessage);
      if (this.warning) messages.push(this.warning);
      if (this.faceWarning) messages.push(this.faceWarning);
      return messages;
    }

    // The next read writes the document picview writes for these options
    // (format "svg", the default, or "pdf"); drawSvg or drawPdf reads and
    // writes it, `count` objects at a time.
    beginDocument(options = {}) {
      const format = stringOption(options, "format", "svg");
      if (format === "svg") return this.beginSvg(options);
      if (format !== "pdf") throw new PicviewError("EINVAL", `format must be "svg" or "pdf", not ${JSON.stringify(format)}`);
      return this.beginPdf(options);
    }

    // The next read writes the PDF picview writes with -f pdf for these
    // options: pdfa "1b" (the default) or "none", and created, the date it
    // records (a Date, or seconds since 1970; none unless given).
    beginPdf(options = {}) {
      const pdfa = stringOption(options, "pdfa", "1b");
      if (pdfa !== "1b" && pdfa !== "none") throw new PicviewError("EINVAL", `pdfa must be "1b" or "none"`);
      let created = options.created ?? null;
      if (created instanceof Date) created = Math.floor(created.getTime() / 1000);
      if (created !== null && !(Number.isSafeInteger(created) && created >= 0)) {
        throw new PicviewError("EINVAL", "created must be a Date or a whole number of seconds since 1970");
      }
      const [width, height, dpi, strings] = this.documentOptions(options);
      const r = withStrings(strings, (...given) =>
        wasm._picview_pdf_begin(this.handle, width, height, dpi, ...given, pdfa === "none" ? 1 : 0,
          created === null ? 0 : 1, created ?? 0),
      );
      if (r !== 0) this.fail("EINVAL");
      this.text = null;
      this.pieces = [];
    }

    documentOptions(options) {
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
      return [width, height, dpi, [background, encoding, name]];
    }

    // The next read writes the SVG document picview writes for these
    // options; drawSvg reads and writes it, `count` objects at a time.
    beginSvg(options = {}) {
      const [width, height, dpi, strings] = this.documentOptions(options);
      const r = withStrings(strings, (...given) =>
        wasm._picview_svg_begin(this.handle, width, height, dpi, ...given),
      );
      if (r !== 0) this.fail("EINVAL");
      this.text = "";
      this.pieces = null;
      this.decoder = new TextDecoder("utf-8");
    }

    // The SVG written since the last call, as bytes of its own.
    takeSvg() {
      const size = wasm._picview_svg_size(this.handle);
      const p = wasm._picview_svg_data(this.handle);
      const bytes = wasm.HEAPU8.slice(p, p + size);
      wasm._picview_svg_taken(this.handle);
      return bytes;
    }

    // Reads on: the whole document once it is written, else null. The
    // first call's `count` is the slice for the whole document.
    drawSvg(count = 0) {
      if (this.text === null) throw new PicviewError("EFAILED", "no document is being written");
      if (!this.reading) this.start(count >= 2 ** 31 ? 0 : count, false);
      const ended = this.read();
      const size = wasm._picview_svg_size(this.handle);
      const p = wasm._picview_svg_data(this.handle);
      const piece = this.decoder.decode(wasm.HEAPU8.subarray(p, p + size), { stream: true });
      wasm._picview_svg_taken(this.handle);
      try {
        this.text += piece;
      } catch (e) {
        if (!(e instanceof RangeError)) throw e;
        throw new PicviewError(
          "ENOMEM",
          `the SVG is longer than a string can be (over ${this.text.length} characters); renderTo writes it in pieces`,
        );
      }
      if (!ended) return null;
      const svg = this.text;
      this.text = null;
      return svg;
    }

    // As drawSvg, the PDF begun: its bytes once it is written, else null.
    drawPdf(count = 0) {
      if (this.pieces === null) throw new PicviewError("EFAILED", "no PDF is being written");
      if (!this.reading) this.start(count >= 2 ** 31 ? 0 : count, false);
      const ended = this.read();
      const piece = this.takeSvg();
      if (piece.length > 0) this.pieces.push(piece);
      if (!ended) return null;
      const pdf = new Uint8Array(this.pieces.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of this.pieces) {
        pdf.set(p, at);
        at += p.length;
      }
      this.pieces = null;
      return pdf;
    }

    pdf(options = {}) {
      return this.document({ ...options, format: "pdf" });
    }

    // The document render gives: a string of SVG, or the PDF's bytes.
    document(options = {}) {
      this.beginDocument(options);
      let document = null;
      const draw = this.pieces ? () => this.drawPdf(SLICE_OBJECTS) : () => this.drawSvg(SLICE_OBJECTS);
      while (document === null) document = draw();
      return document;
    }

    // How many strings the last read kept.
    get textCount() {
      return wasm._picview_text_count(this.handle);
    }

    // Every string with where and how it is drawn, as picview text --json
    // lists them.
    texts(options = {}) {
      return this.textsIn(0, this.textCount, options);
    }

    // The strings from index `first` up to `end` (not included), as `texts`
    // gives them: a long list is fetched a range at a time.
    textsIn(first, end, options = {}) {
      const encoding = stringOption(options, "encoding", DEFAULT_ENCODING);
      const count = this.textCount;
      if (!Number.isInteger(first) || !Number.isInteger(end) || first < 0 || first > end || end > count) {
        throw new PicviewError("EINVAL", `strings ${first} to ${end} are not within the ${count} read`);
      }
      const texts = [];
      withStrings([encoding], (e, n) => {
        if (wasm._picview_check_encoding(this.handle, e, n) !== 0) this.fail("EINVAL");
        for (let i = first; i < end; i++) {
          const p = wasm._picview_text_string(this.handle, i, e, n);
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
      const why = cString(wasm._picview_error(this.handle), wasm._picview_error_size(this.handle));
      throw new PicviewError(code, why);
    }

    close() {
      if (!this.handle) return;
      const handle = this.handle;
      this.handle = 0;
      open--;
      try {
        wasm._picview_close(handle);
      } catch (e) {
        // An instance that failed inside may fail again on the way out.
        if (!(e instanceof WebAssembly.RuntimeError)) throw e;
        broken = true;
      }
    }
  }

  // A failure inside the module (it cannot go on) as a PicviewError, and
  // anything else as it is.
  function picviewErrorOf(e) {
    if (!(e instanceof WebAssembly.RuntimeError)) return e;
    broken = true;
    if (wasm._picview_out_of_memory()) {
      return new PicviewError("ENOMEM", `not enough memory: the module has at most ${MiB(HEAP_MOST)}`);
    }
    return new PicviewError("EFAILED", `the module failed: ${said || e.message}`);
  }

  // Where a call ends: an instance that grew or broke is let go.
  function settle() {
    if (!fresh || open > 0) return;
    if (broken || wasm.HEAPU8.length > startBytes) {
      wasm = fresh(told);
      broken = false;
    }
  }

  // Runs one call of the package with a picture of `bytes`, opened and
  // checked, and closes it whatever happens.
  function withPicture(bytes, options, fn) {
    try {
      const picture = Picture.of(bytes, options.inputLimit);
      try {
        return fn(picture);
      } finally {
        picture.close();
      }
    } catch (e) {
      throw picviewErrorOf(e);
    } finally {
      said = "";
      settle();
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

  // The options every call takes, checked before anything is read.
  function readOptions(given, encodingFallback = DEFAULT_ENCODING) {
    const options = optionsOf(given);
    return {
      ...options,
      force: booleanOption(options, "force"),
      encoding: stringOption(options, "encoding", encodingFallback),
      inputLimit: limitOption(options),
    };
  }

  function renderOptions(given) {
    const options = readOptions(given);
    const onWarning = functionOption(options, "onWarning");
    return { ...options, onWarning };
  }

  function render(bytes, given) {
    const data = asBytes(bytes);
    const options = renderOptions(given);
    return withPicture(data, options, (picture) => {
      picture.check(options.force);
      const document = picture.document(options);
      if (options.onWarning) picture.warnings(options).forEach(options.onWarning);
      return document;
    });
  }

  // The document render gives, as the module writes it: `take` gets each
  // piece as bytes of its own and may return a promise to wait for.
  async function renderPieces(data, options, take) {
    const picture = Picture.of(data, options.inputLimit);
    try {
      picture.check(options.force);
      picture.beginDocument(options);
      picture.start(SLICE_OBJECTS, false);
      let ended = false;
      while (!ended) {
        ended = picture.read();
        const piece = picture.takeSvg();
        if (piece.length > 0) await take(piece);
      }
      if (options.onWarning) picture.warnings(options).forEach(options.onWarning);
    } finally {
      picture.close();
    }
  }

  // render's document written to a Node stream.Writable as it is made, waiting
  // whenever the stream asks to, and the stream ended unless `end` is false.
  // A failure rejects and leaves the stream as it is, not ended.
  async function renderTo(bytes, writable, given) {
    const data = asBytes(bytes);
    if (writable === null || typeof writable !== "object" || typeof writable.write !== "function" ||
        typeof writable.once !== "function") {
      throw new PicviewError("EINVAL", "the output must be a writable stream");
    }
    const options = renderOptions(given);
    const end = options.end ?? true;
    if (typeof end !== "boolean") throw new PicviewError("EINVAL", "end must be true or false");
    let failed = null;
    const onError = (e) => {
      failed ??= e;
    };
    writable.on("error", onError);
    const drained = () =>
      new Promise((resolve) => {
        const done = () => {
          writable.off("drain", done);
          writable.off("error", done);
          writable.off("close", done);
          resolve();
        };
        writable.on("drain", done);
        writable.on("error", done);
        writable.on("close", done);
      });
    try {
      await renderPieces(data, options, async (piece) => {
        if (failed) throw failed;
        if (!writable.write(piece)) await drained();
        if (failed) throw failed;
      });
    } catch (e) {
      writable.off("error", onError);
      throw picviewErrorOf(e);
    } finally {
      said = "";
      settle();
    }
    try {
      if (end) {
        await new Promise((resolve, reject) => {
          writable.end((e) => (e || failed ? reject(e ?? failed) : resolve()));
        });
      }
      if (failed) throw failed;
    } finally {
      writable.off("error", onError);
    }
  }

  function text(bytes, given) {
    const data = asBytes(bytes);
    const options = readOptions(given);
    return withPicture(data, options, (picture) => {
      picture.check(options.force);
      picture.readAll(true);
      return picture.texts(options);
    });
  }

  function identify(bytes, given) {
    const data = asBytes(bytes);
    const options = readOptions(given, "CP437");
    return withPicture(data, options, (picture) => {
      const result = { isPic: picture.isPic, size: data.length };
      if (!picture.isPic) {
        return { ...result, reason: picture.refusal(), counts: null, warnings: [] };
      }
      picture.watch(options.encoding);
      picture.readAll(false);
      result.header = picture.kind;
      result.counts = picture.counts;
      if (picture.warning) result.warning = picture.warning;
      const outside = picture.outside(options);
      result.warnings = [...outside];
      if (outside.more > 0) result.moreWarnings = outside.more;
      return result;
    });
  }

  return { render, renderTo, text, identify, Picture, PicviewError };
}
