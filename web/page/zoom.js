// A chart's zoom and pan in its view: the buttons, keys, wheel and pinch,
// and a drag of a chart larger than the view.

// Pixels left free below a fitted chart.
const FIT_MARGIN = 8;
// Zoom, relative to fitted: its bounds, a button's or key's step, and how
// much a pixel of wheel turns it (a pinch, which arrives as ctrl+wheel in
// small steps, more).
const ZOOM_MIN = 0.25;
const ZOOM_MAX = 16;
const ZOOM_STEP = 1.5;
const WHEEL_RATE = 0.002;
const PINCH_RATE = 0.01;

class ChartZoom {
  // The chart in `node`, `width` by `height`; `resized` is called whenever
  // it is shown at a new size.
  constructor(node, width, height, resized) {
    this.node = node;
    this.width = width;
    this.height = height;
    this.resized = resized;
    this.zoom = 1;
  }

  // The toolbar's buttons, the view's keys, wheel and drag.
  listen() {
    for (const b of this.node.querySelectorAll("[data-zoom]")) {
      b.addEventListener("click", () => this.by(b.dataset.zoom));
    }
    const view = $(".view", this.node);
    view.addEventListener("keydown", (e) => {
      const key = { "+": "in", "=": "in", "-": "out", "0": "fit" }[e.key];
      if (key && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        this.by(key);
      }
    });
    view.addEventListener("wheel", (e) => this.wheel(e), { passive: false });
    this.pannable(view, chartImage(this.node));
  }

  // Zoom is relative to the chart fitted into the window: as wide as the
  // view, and no taller than the window leaves below the chart's name and
  // toolbar.
  by(how) {
    if (how === "fit") this.to(1);
    else this.to(how === "in" ? this.zoom * ZOOM_STEP : this.zoom / ZOOM_STEP);
  }

  // The point of the chart under (x, y) in the window, the view's centre if
  // not given, stays where it is.
  to(zoom, x, y) {
    const view = $(".view", this.node);
    const img = chartImage(this.node);
    const v = view.getBoundingClientRect();
    x ??= v.left + v.width / 2;
    y ??= v.top + v.height / 2;
    const before = img.getBoundingClientRect();
    const fx = (x - before.left) / before.width;
    const fy = (y - before.top) / before.height;
    this.zoom = Math.min(Math.max(zoom, ZOOM_MIN), ZOOM_MAX);
    this.apply();
    const after = img.getBoundingClientRect();
    view.scrollLeft += after.left + fx * after.width - x;
    view.scrollTop += after.top + fy * after.height - y;
    $(".zoom-level", this.node).textContent =
      this.zoom === 1 ? "Fitted" : `${Math.round(this.zoom * 100)}% of fitted`;
  }

  // The wheel zooms the chart around the pointer; so does a pinch, which
  // the browser sends as a wheel with ctrl held, that the page would take
  // for its own zoom.
  wheel(e) {
    e.preventDefault();
    const pixels = e.deltaY * (e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? innerHeight : 1);
    this.to(this.zoom * Math.exp(-pixels * (e.ctrlKey ? PINCH_RATE : WHEEL_RATE)), e.clientX, e.clientY);
  }

  // Dragged, a chart larger than its view moves with the pointer; one that
  // fits is left to the browser's own drag of the image.
  pannable(view, img) {
    let from = null;
    img.addEventListener("dragstart", (e) => {
      if (view.classList.contains("pannable")) e.preventDefault();
    });
    view.addEventListener("pointerdown", (e) => {
      if (e.button !== 0 || !view.classList.contains("pannable")) return;
      e.preventDefault();
      view.focus({ preventScroll: true });
      view.setPointerCapture(e.pointerId);
      view.classList.add("panning");
      from = { x: e.clientX, y: e.clientY, left: view.scrollLeft, top: view.scrollTop };
    });
    view.addEventListener("pointermove", (e) => {
      if (!from) return;
      view.scrollLeft = from.left - (e.clientX - from.x);
      view.scrollTop = from.top - (e.clientY - from.y);
    });
    const end = () => {
      from = null;
      view.classList.remove("panning");
    };
    view.addEventListener("pointerup", end);
    view.addEventListener("pointercancel", end);
  }

  // The chart at its zoom in the window as it is now.
  apply() {
    const view = $(".view", this.node);
    if (view.closest("[hidden]")) return;
    const above = view.getBoundingClientRect().top - this.node.getBoundingClientRect().top;
    const frame = view.offsetHeight - view.clientHeight;
    const tallest = Math.max(64, innerHeight - above - frame - FIT_MARGIN);
    view.style.maxHeight = `${tallest + frame}px`;
    const fitted = Math.min(view.clientWidth, (tallest * this.width) / this.height);
    chartImage(this.node).style.width = `${Math.max(1, Math.floor(this.zoom * fitted))}px`;
    view.classList.toggle("pannable", view.scrollWidth > view.clientWidth || view.scrollHeight > view.clientHeight);
    this.resized();
  }
}
