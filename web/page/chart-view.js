// One chart on the page: read from its file through the module, its SVG
// written, and shown (a large one painted by the painters), with its
// counts, warnings and strings; closed, cancelled or drawn again.

// Bytes copied into the module's memory per turn of the event loop, and
// objects per read of the module, after each of which the page gives the
// browser its turn, and per piece of the SVG written (pieces go on for
// PAINT_MS before the browser's turn).
const SLICE_BYTES = 1 << 20;
const OBJECTS_PER_READ = 500;
// From this many objects on, the page paints the chart itself, in workers,
// on a canvas shown in the SVG's place: the browser would lay out and paint
// so large an SVG in one long task. Its bitmap is kept within PAINT_PIXELS.
// No PNG is made of it but when one is saved: encoding and decoding one
// would hold the chart back from the screen.
const LARGE_PICTURE = 5000;
const PAINT_PIXELS = 16 << 20;
// Strings fetched from the module per turn.
const TEXT_RANGE = 2000;

// A chart of a line, a polygon and a string (web/page/warm-up.pic.txt
// assembled), read and drawn once as the page starts, as a chart opened is:
// the browser compiles the module's code, and readies an SVG image and its
// font, the first time each is used, which would otherwise hold up the
// first chart a person opens.
const WARM_UP_CHART = "AQAAAAEACABEAAAAAAx/CQawoABkAGSiA4QAZLHQAgBkAMgDhADIAfQCvLCsADwAPKAB9AMgqAJSZWFkeQBg";

async function warmUp() {
  const bytes = Uint8Array.from(atob(WARM_UP_CHART), (c) => c.charCodeAt(0));
  const encoding = $("#encoding").value;
  let picture = null;
  let url = "";
  try {
    picture = new picview.Picture(bytes.length);
    picture.write(0, bytes);
    picture.open();
    picture.check(false);
    picture.start(OBJECTS_PER_READ);
    while (!picture.read());
    picture.beginSvg({ encoding, name: "warm-up.pic" });
    picture.start(OBJECTS_PER_READ, false);
    const svg = new SvgFile(true);
    for (let ended = false; !ended; ) {
      ended = picture.read();
      svg.add(picture.takeSvg());
    }
    picture.textsIn(0, picture.textCount, { encoding });
    picture.outside({ encoding });
    const img = new Image();
    img.src = url = URL.createObjectURL(svg.file());
    await img.decode();
  } catch {
    // Only time is lost: the first chart opened pays it instead.
  } finally {
    picture?.close();
    URL.revokeObjectURL(url);
  }
}

class ChartView {
  // The chart in `file`, chosen at the time `chosen`, on the `page`: where
  // its node goes (`charts`), and what the page does when it is `closed`,
  // its Close button `closing` it, or it is `displayed`; the page's search
  // pattern is its `finding`.
  constructor(file, chosen, page) {
    this.file = file;
    this.chosen = chosen;
    this.page = page;
    this.forced = false;
    this.closed = false;
    this.node = this.freshNode();
    page.charts.append(this.node);
  }

  // Gone from the page with all it holds: its image's URL or its painted
  // canvas, its SVG and its strings; a read under way stops at its next
  // turn.
  close() {
    this.closed = true;
    URL.revokeObjectURL(this.url);
    clearTimeout(this.repaintTimer);
    this.url = this.imageUrl = "";
    this.svg = null;
    this.runs = null;
    this.early?.cancel();
    this.drawn = null;
    this.texts = null;
    this.list?.close();
    letGoImages(this.node);
    this.node.remove();
    this.page.closed(this);
  }

  // Between the steps of a read: the browser's turn, then on unless the
  // chart was closed meanwhile.
  async turn() {
    await nextTurn();
    this.checkStop();
  }

  checkStop() {
    if (this.closed || this.cancelled) throw new Stopped();
  }

  // How far the read has come: `done` of `total`, or going on with no end
  // known yet when `total` is 0.
  progress(done, total) {
    const bar = $(".progress progress", this.node);
    if (total > 0) {
      bar.max = total;
      bar.value = done;
    } else {
      bar.removeAttribute("value");
    }
  }

  freshNode() {
    const node = $("#chart-template").content.firstElementChild.cloneNode(true);
    node.dataset.state = "waiting";
    $(".name", node).textContent = this.file.name;
    this.cancelled = false;
    $(".cancel", node).addEventListener("click", () => {
      this.cancelled = true;
      $(".cancel", node).disabled = true;
    });
    const close = $(".close", node);
    close.setAttribute("aria-label", `Close ${this.file.name}`);
    close.addEventListener("click", () => this.page.closing(this));
    this.zoomer = null;
    this.url = "";
    this.imageUrl = "";
    this.painted = 0;
    return node;
  }

  // Drawn afresh in place, as when first opened: the text encoding changed.
  redraw() {
    if (this.closed) return;
    const old = this.node;
    URL.revokeObjectURL(this.url);
    clearTimeout(this.repaintTimer);
    letGoImages(old);
    this.node = this.freshNode();
    old.replaceWith(this.node);
    return this.show(this.forced);
  }

  state(text, state) {
    $(".state", this.node).textContent = text;
    if (state) this.node.dataset.state = state;
  }

  problem(text) {
    const p = $(".problem", this.node);
    p.textContent = text;
    p.hidden = false;
  }

  async show(force = false) {
    if (this.closed) return;
    let picture;
    this.early = undefined;
    $(".progress", this.node).hidden = false;
    try {
      picture = new picview.Picture(this.file.size);
      this.node.dataset.state = "loading";
      for (let offset = 0; offset < this.file.size; offset += SLICE_BYTES) {
        const slice = this.file.slice(offset, offset + SLICE_BYTES);
        picture.write(offset, new Uint8Array(await slice.arrayBuffer()));
        this.checkStop();
        this.state(`Loading… ${Math.round((100 * (offset + slice.size)) / this.file.size)}%`);
        this.progress(offset + slice.size, this.file.size);
      }
      picture.open();
      picture.check(force);

      this.node.dataset.state = "reading";
      this.progress(0, 0);
      picture.start(OBJECTS_PER_READ);
      let ended = false;
      while (!ended) {
        ended = picture.read();
        const c = picture.counts;
        this.node.dataset.objects = String(c.lines + c.polygons + c.texts);
        this.state(`Reading… ${countsText(c)}`);
        await this.turn();
      }
      this.node.dataset.state = "drawing";
      const encoding = $("#encoding").value;
      // A large chart's painting starts with the SVG's head, at the size
      // it will be shown.
      const large = this.large(picture.counts);
      this.painters = paintersFor(Number(this.node.dataset.objects));
      const startPainting = () => {
        if (large && this.early === undefined) this.early = this.startPainting(svgHeadOf(svg.head));
      };
      const svg = new SvgFile(picture.counts.texts > 0, (run) => {
        startPainting();
        this.early?.add(run);
      });
      picture.beginSvg({ encoding, name: this.file.name });
      picture.start(OBJECTS_PER_READ, false);
      // Pieces of the SVG until PAINT_MS has gone, then the browser's turn.
      for (let drawn = 0, ended = false; !ended; ) {
        this.state(`Drawing… ${Math.min(drawn, this.node.dataset.objects)} objects`);
        this.progress(Math.min(drawn, this.node.dataset.objects), Number(this.node.dataset.objects));
        await this.turn();
        const until = performance.now() + PAINT_MS;
        do {
          ended = picture.read();
          svg.add(picture.takeSvg());
          // The painters start as soon as the head is known, ready for
          // the first run.
          if (svg.headDone) startPainting();
          drawn += OBJECTS_PER_READ;
        } while (!ended && performance.now() < until);
      }
      const texts = await this.textsOf(picture, encoding);
      if (picture.warning) this.problem(`Warning: ${picture.warning}; shown up to there.`);
      const c = picture.counts;
      if (c.lines + c.polygons + c.texts === 0) {
        const note = $(".note", this.node);
        note.textContent = `Nothing to show: ${force ? "read anyway, this file" : "this chart"} ` +
          "holds no line, polygon or string picview can draw.";
        note.hidden = false;
      }
      const outside = picture.outside({ encoding });
      // A small chart is on screen at once; a large one is painted first,
      // the bar and Cancel still there.
      if (!this.large(picture.counts)) $(".progress", this.node).hidden = true;
      await this.display(svg, picture.counts, texts, outside);
      $(".progress", this.node).hidden = true;
      this.state("", "shown");
      this.bringIntoView();
      // From the file chosen to the chart on screen, for the benchmarks.
      performance.measure(`picview shown ${this.file.name}`, { start: this.chosen });
    } catch (e) {
      if (this.closed) return;
      if (e instanceof Stopped) {
        $(".body", this.node).hidden = true;
        this.state("Cancelled: not read to the end.", "cancelled");
        return;
      }
      this.state("", "failed");
      if (e instanceof picview.PicviewError) {
        this.problem(`${e.message}.`);
        if (e.code === "ENOTPIC") this.offerForce();
      } else {
        this.problem(`Could not be read: ${e.message ?? e}.`);
      }
    } finally {
      $(".progress", this.node).hidden = true;
      picture?.close();
      this.early?.cancel();
      this.early = null;
    }
  }

  // The strings the read kept, a range at a time with the browser's turn
  // between: a long list fetched at once holds the page up.
  async textsOf(picture, encoding) {
    const texts = [];
    for (let at = 0, count = picture.textCount; at < count; at += TEXT_RANGE) {
      if (at > 0) await this.turn();
      texts.push(...picture.textsIn(at, Math.min(count, at + TEXT_RANGE), { encoding }));
    }
    return texts;
  }

  // picview's --force: read a file that does not start like a chart.
  offerForce() {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = "Read it anyway";
    button.addEventListener("click", () => {
      button.remove();
      $(".problem", this.node).hidden = true;
      this.forced = true;
      this.show(true);
    });
    $(".problem", this.node).append(" ", button);
  }

  async display(svg, counts, texts, outside) {
    const body = $(".body", this.node);
    const img = $("img", this.node);
    this.svg = svg.file();
    this.early?.end();
    this.runs = svg.blobs;
    this.head = svgHeadOf(svg.head);
    this.drawn = svg.texts;
    this.url = URL.createObjectURL(this.svg);
    this.width = this.head.width;
    this.height = this.head.height;
    this.isLarge = this.large(counts);
    img.width = this.width;
    img.height = this.height;
    if (!this.isLarge) this.imageUrl = img.src = this.url;
    // What a screen reader says for the chart: its first strings; the list
    // below has them all.
    const words = texts.map((t) => t.text.trim()).filter(Boolean);
    this.alt = img.alt = `Chart ${this.file.name}: ${words.slice(0, 12).join(" · ")}${words.length > 12 ? " …" : ""}`;

    new ChartSave(this.node, this);

    $(".counts", this.node).textContent = countsText(counts);
    // Beside the chart: what it does not show for lying off the page.
    const warnings = $(".warnings", this.node);
    for (const message of [...outside.map((off) => off.message), outside.moreMessage]) {
      if (!message) continue;
      const item = document.createElement("li");
      item.textContent = `Warning: ${message}.`;
      warnings.append(item);
    }
    warnings.hidden = outside.length === 0;
    $(".strings summary", this.node).textContent = `Strings (${texts.length})`;
    this.texts = texts;
    this.list = new StringsList(this.node);
    this.list.show(texts, this.page.finding);

    // A large chart at a new size (a zoom, the window, full screen, or the
    // bar gone once painted) is painted again for it once it settles.
    this.zoomer = new ChartZoom(this.node, this.width, this.height, () => {
      if (this.isLarge && this.painted) this.repaintSoon();
    });
    this.zoomer.listen();
    $(".full-screen", this.node).addEventListener("click", () => {
      if (document.fullscreenElement === this.node) document.exitFullscreen();
      else this.node.requestFullscreen().catch((e) => this.problem(`Full screen is not allowed here: ${e.message}.`));
    });
    body.hidden = false;
    this.zoomer.by("fit");
    if (this.isLarge) await this.paint(true);
    this.page.displayed(this);
    // Shown: the painted canvas once the next frame has drawn it; the SVG
    // once the browser has decoded it, to be drawn with the next frame.
    if (this.isLarge) return nextFrame();
    await img.decode().catch(() => {
      if (this.closed) throw new Stopped();
      throw new picview.PicviewError("EFAILED", "the browser could not draw this chart");
    });
  }

  // The chart for the gallery: an image of its SVG, or for a painted one a
  // canvas for drawThumbnail(); null while it has neither.
  thumbnail() {
    if (this.imageUrl) {
      const img = document.createElement("img");
      img.src = this.imageUrl;
      img.alt = "";
      return img;
    }
    return chartImage(this.node) instanceof HTMLCanvasElement ? document.createElement("canvas") : null;
  }

  // The painted chart drawn on the gallery's canvas `thumb`, `height` pixels
  // high.
  drawThumbnail(thumb, height) {
    const shown = chartImage(this.node);
    thumb.height = Math.max(1, Math.round(height));
    thumb.width = Math.max(1, Math.round((thumb.height * shown.width) / shown.height));
    thumb.getContext("2d").drawImage(shown, 0, 0, thumb.width, thumb.height);
  }

  // Marks what `pattern` finds in the list and over the chart; returns how
  // many strings have it.
  find(pattern) {
    if (!this.texts) return 0;
    this.list.show(this.texts, pattern);
    const sheet = $(".sheet", this.node);
    $(".marks", sheet)?.remove();
    if (!pattern) return 0;
    // The strings as the SVG draws them: each <text> element's source and
    // its words.
    const hits = this.drawn.filter((t) => finds(pattern, t.text));
    if (hits.length > 0) markOver(sheet, this.head, this.width, this.height, hits);
    return this.texts.filter((t) => finds(pattern, t.text)).length;
  }

  large(counts) {
    return counts.lines + counts.polygons + counts.texts >= LARGE_PICTURE;
  }

  // The size a large chart `width` by `height` is painted at: as its image
  // is shown now, as far as PAINT_PIXELS allows.
  paintSize(width, height) {
    const shown = chartImage(this.node).getBoundingClientRect().width * devicePixelRatio;
    const w = Math.max(1, Math.round(Math.min(shown, Math.sqrt((PAINT_PIXELS * width) / height))));
    return { width: w, height: Math.max(1, Math.round((w * height) / width)) };
  }

  // The painting of a large chart of the document `head` begun before it
  // is shown: its size is found by laying the chart out unseen for a moment
  // as display() will. Null where workers cannot paint.
  startPainting(head) {
    const body = $(".body", this.node);
    const img = $("img", this.node);
    img.width = head.width;
    img.height = head.height;
    body.style.visibility = "hidden";
    body.hidden = false;
    new ChartZoom(this.node, head.width, head.height, () => {}).apply();
    const { width, height } = this.paintSize(head.width, head.height);
    body.hidden = true;
    body.style.visibility = "";
    try {
      return new LayerPainting(head, width, height, this.painters);
    } catch (e) {
      if (e instanceof PainterFailed) return null;
      throw e;
    }
  }

  // A large chart painted by the page at the size it is shown, its canvas
  // put in the place of what showed it before; a newer paint supersedes it.
  // The first paint shows how far it has come, and takes on the painting
  // begun while the SVG was written if it is of that size.
  async paint(first = false) {
    const { width, height } = this.paintSize(this.width, this.height);
    if (this.painted === width) return;
    const generation = (this.paints = (this.paints ?? 0) + 1);
    let early = this.early;
    this.early = null;
    if (early && (early.width !== width || early.height !== height)) {
      early.cancel();
      early = null;
    }
    const painting = (done) => {
      if (!first) return;
      this.state(`Painting… ${Math.round(done * 100)}%`, "painting");
      this.progress(done, 1);
    };
    painting(0);
    const canvas = await paintRuns(this.runs, this.head, width, height, this.painters, async (done) => {
      painting(done);
      await this.turn();
      if (this.paints !== generation) throw new Stopped();
    }, early);
    if (this.closed || this.cancelled || this.paints !== generation) {
      canvas.width = canvas.height = 0;
      throw new Stopped();
    }
    const before = chartImage(this.node);
    canvas.setAttribute("role", "img");
    canvas.setAttribute("aria-label", this.alt);
    canvas.style.width = before.style.width;
    before.replaceWith(canvas);
    letGoImages(before);
    this.painted = width;
  }

  // Zoomed, a large chart is painted again once the zoom has settled.
  repaintSoon() {
    clearTimeout(this.repaintTimer);
    this.repaintTimer = setTimeout(() => this.paint().catch(() => {}), 150);
  }

  // The chart being looked at comes to the top of the window, its name and
  // toolbar above it, fitted into what is left.
  bringIntoView() {
    this.applyZoom();
    if (document.activeElement === this.node) this.node.scrollIntoView({ block: "start" });
  }

  // The chart at its zoom in the window as it is now; nothing until shown.
  applyZoom() {
    this.zoomer?.apply();
  }
}

// What the images and painted canvases in `root`, or `root` itself, hold,
// let go: an image keeps the document it shows while its element lives, a
// canvas its bitmap.
function letGoImages(root) {
  for (const e of [root, ...root.querySelectorAll("img, canvas")]) {
    if (e instanceof HTMLImageElement) e.removeAttribute("src");
    if (e instanceof HTMLCanvasElement) e.width = e.height = 0;
  }
}
