// Saving a chart: its SVG as written, a PNG of the width asked for, or the
// PDF picview writes.

// The name a saved file gets: the chart's, with the new extension.
function savedName(name, extension) {
  return `${name.replace(/\.pic$/i, "") || "chart"}.${extension}`;
}

// A canvas as a PNG; null where the browser could not make one.
const pngOf = (canvas) => new Promise((resolve) => canvas.toBlob(resolve, "image/png"));

class ChartSave {
  // The toolbar in the chart's `node`, for `chart`: its `file`'s name, its
  // SVG's `url` and, for a large one, the SVG's `svg` file and `head`, its
  // `width` and `height`, and whether it `isLarge`.
  constructor(node, chart) {
    this.node = node;
    this.chart = chart;
    const save = $(".save-svg", node);
    save.href = chart.url;
    save.download = savedName(chart.file.name, "svg");
    $(".save-png", node).addEventListener("click", () => this.png());
    $(".save-pdf", node).addEventListener("click", () => this.pdf());
    // A width put right clears what was said about it.
    $(".png-width", node).addEventListener("input", () => {
      if (this.pngWidth() !== null) this.pngProblem("");
    });
  }

  // The width asked for, or null when it is none a PNG can have.
  pngWidth() {
    const input = $(".png-width", this.node);
    const width = Number(input.value);
    const good = input.value !== "" && Number.isInteger(width) && width >= Number(input.min) && width <= Number(input.max);
    return good ? width : null;
  }

  // What keeps a PNG from being saved, under the toolbar; "" clears it.
  pngProblem(text) {
    const p = $(".png-problem", this.node);
    p.textContent = text;
    p.hidden = text === "";
    $(".png-width", this.node).setAttribute("aria-invalid", String(text !== ""));
  }

  async png() {
    const chart = this.chart;
    const input = $(".png-width", this.node);
    const width = this.pngWidth();
    if (width === null) {
      this.pngProblem(`PNG width must be a whole number from ${input.min} to ${input.max}.`);
      input.focus();
      return;
    }
    this.pngProblem("");
    const height = Math.max(1, Math.round((width * chart.height) / chart.width));
    const canvas = document.createElement("canvas");
    if (chart.isLarge) {
      // On the page's thread: a PNG may be wide, and each painter would
      // hold a bitmap of its size.
      await paintSvg(chart.svg, chart.head, canvas, width, height, nextTurn);
    } else {
      const image = new Image(width, height);
      image.src = chart.url;
      await image.decode();
      canvas.width = width;
      canvas.height = height;
      canvas.getContext("2d").drawImage(image, 0, 0, width, height);
    }
    const blob = await pngOf(canvas);
    if (!blob) {
      this.pngProblem("The browser could not make a PNG this large; try a smaller width.");
      return;
    }
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = savedName(chart.file.name, "png");
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
  }

  // The PDF picview render -f pdf writes, read from the file again (as the
  // chart was, forced or not); what the face lacks is said under the toolbar.
  async pdf() {
    const chart = this.chart;
    const note = $(".pdf-note", this.node);
    let picture;
    try {
      const bytes = new Uint8Array(await chart.file.arrayBuffer());
      picture = picview.Picture.of(bytes, bytes.length);  // no limit but the chart's own reading
      picture.check(chart.forced);
      const pdf = picture.pdf({ encoding: $("#encoding").value, name: chart.file.name });
      note.textContent = picture.faceWarning ? `Warning: ${picture.faceWarning}.` : "";
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob([pdf], { type: "application/pdf" }));
      link.download = savedName(chart.file.name, "pdf");
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
    } catch (e) {
      note.textContent = `No PDF: ${e.message ?? e}.`;
    } finally {
      picture?.close();
      note.hidden = note.textContent === "";
    }
  }
}
