// The page around the charts: files chosen or dropped, opened one after
// another; the gallery and the keys that go from chart to chart; Close all,
// full screen, the search box and the text encoding.

const charts = $("#charts");
const clearAll = $("#clear");

// What the search box asks for (patternOf's), null while it is empty.
let finding = null;

// One chart after another, so a big one does not starve the rest.
let queue = Promise.resolve();
const views = [];

// What each chart's view asks of the page.
const page = {
  charts,
  get finding() {
    return finding;
  },
  closed(view) {
    views.splice(views.indexOf(view), 1);
    updateChartList();
  },
  // Its Close button: the focus to the chart after it, or before it.
  closing(view) {
    const next = views[views.indexOf(view) + 1] ?? views[views.indexOf(view) - 1];
    view.close();
    statusLine.textContent = `Closed ${view.file.name}.`;
    (next ? next.node : input).focus();
  },
  displayed() {
    updateChartList();
    if (finding) showFound();
  },
};

// What depends on the charts open: "Close all" while there is one, and the
// gallery of them while there are several.
const gallery = $("#gallery");
function updateChartList() {
  clearAll.hidden = views.length === 0;
  gallery.hidden = views.length < 2;
  const list = $("ol", gallery);
  list.replaceChildren();
  if (gallery.hidden) return;
  const painted = [];
  for (const view of views) {
    const button = document.createElement("button");
    button.type = "button";
    const thumb = view.thumbnail();
    if (thumb) button.append(thumb);
    if (thumb instanceof HTMLCanvasElement) painted.push([view, thumb]);
    const name = document.createElement("span");
    name.className = "thumb-name";
    name.textContent = view.file.name;
    button.append(name);
    button.addEventListener("click", () => goTo(view));
    const item = document.createElement("li");
    item.append(button);
    list.append(item);
  }
  // A painted chart's, at the size the gallery shows it.
  for (const [view, thumb] of painted) {
    view.drawThumbnail(thumb, thumb.getBoundingClientRect().height * devicePixelRatio);
  }
  markCurrent();
}

// The gallery's mark, and its one Tab stop, on the chart being looked at.
function markCurrent() {
  const at = views.indexOf(currentView());
  gallery.querySelectorAll("button").forEach((b, i) => {
    b.tabIndex = i === Math.max(at, 0) ? 0 : -1;
    b.setAttribute("aria-current", String(i === at));
  });
}
charts.addEventListener("focusin", markCurrent);

// The chart with the focus, else the first whose name is in the window.
function currentView() {
  return views.find((v) => v.node.contains(document.activeElement)) ??
    views.find((v) => v.node.getBoundingClientRect().bottom > 0);
}

// To a chart: at the top of the window, its view focused (so the zoom keys
// work at once), or the chart itself while it has none.
function goTo(view) {
  const area = $(".view", view.node);
  (area.closest("[hidden]") ? view.node : area).focus({ preventScroll: true });
  view.node.scrollIntoView({ block: "start" });
  view.applyZoom();
  markCurrent();
}

// j and k, or the arrow keys in the gallery, go from chart to chart; not
// while typing.
document.addEventListener("keydown", (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey || views.length === 0) return;
  if (e.target.closest("input, select, textarea")) return;
  const inGallery = gallery.contains(e.target);
  const keys = inGallery ? { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 } : {};
  const step = { j: 1, k: -1, ...keys }[e.key];
  if (!step) return;
  e.preventDefault();
  const buttons = [...gallery.querySelectorAll("button")];
  const at = inGallery ? buttons.indexOf(e.target.closest("button")) : views.indexOf(currentView() ?? views[0]);
  const next = views[Math.min(Math.max(at + step, 0), views.length - 1)];
  if (inGallery && e.key.startsWith("Arrow")) {
    buttons[views.indexOf(next)].focus();
  } else {
    goTo(next);
  }
});

clearAll.addEventListener("click", () => {
  const n = views.length;
  for (const view of [...views]) view.close();
  statusLine.textContent = `Closed ${plural(n, "chart", "charts")}.`;
  input.focus();
});
function open(files) {
  const chosen = performance.now();
  const list = [...files];
  if (list.length === 0) return;
  statusLine.textContent = `Opening ${plural(list.length, "file", "files")}…`;
  const opened = list.map((f) => new ChartView(f, chosen, page));
  views.push(...opened);
  updateChartList();
  opened[0].node.focus();
  for (const view of opened) queue = queue.then(() => view.show());
  queue = queue.then(() => {
    const kept = opened.filter((v) => !v.closed);
    if (kept.length === 0) return;
    const count = (state) => kept.filter((v) => v.node.dataset.state === state).length;
    const [failed, cancelled] = [count("failed"), count("cancelled")];
    statusLine.textContent = `Opened ${plural(kept.length - failed - cancelled, "chart", "charts")}` +
      (failed ? `; ${failed} could not be shown` : "") + (cancelled ? `; ${cancelled} cancelled` : "") + ".";
  });
}

addEventListener("resize", () => views.forEach((v) => v.applyZoom()));

// Escape leaves full screen where the browser does not see to it itself.
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && document.fullscreenElement) document.exitFullscreen().catch(() => {});
});

// Into full screen or out of it (the button, or Escape): the chart fitted
// to the new window, its button telling which way it goes.
document.addEventListener("fullscreenchange", () => {
  for (const view of views) {
    const full = document.fullscreenElement === view.node;
    $(".full-screen", view.node).textContent = full ? "Leave full screen" : "Full screen";
    view.applyZoom();
    if (full) $(".view", view.node).focus();
  }
});

// The search box: what it asks for is marked in every chart shown, a moment
// after the typing stops.
const find = $("#find");
let findTimer = 0;
find.addEventListener("input", () => {
  clearTimeout(findTimer);
  findTimer = setTimeout(() => {
    finding = patternOf(find.value);
    showFound();
  }, 150);
});

function showFound() {
  let strings = 0;
  let inCharts = 0;
  for (const view of views) {
    const n = view.find(finding);
    strings += n;
    if (n > 0) inCharts++;
  }
  $("#found").textContent = !finding ? "" : strings === 0 ? "Not found."
    : `Found in ${plural(strings, "string", "strings")} of ${plural(inCharts, "chart", "charts")}.`;
}

// The charts already shown are drawn again in the new encoding.
$("#encoding").addEventListener("change", () => {
  const shown = views.filter((v) => v.node.dataset.state === "shown");
  if (shown.length === 0) return;
  statusLine.textContent = `Drawing ${plural(shown.length, "chart", "charts")} again…`;
  for (const view of shown) queue = queue.then(() => view.redraw());
  queue = queue.then(() => {
    statusLine.textContent = `Drawn again in ${$("#encoding").value}.`;
  });
});

const input = $("#files");
input.addEventListener("change", () => {
  open(input.files);
  input.value = "";
});

// A drag that starts on the page (a chart's image, most often) carries
// nothing to open: the browser would hand the image back as a file.
let draggingOwn = false;
document.addEventListener("dragstart", () => (draggingOwn = true));
document.addEventListener("dragend", () => (draggingOwn = false));
const drop = $("#drop");
for (const type of ["dragenter", "dragover"]) {
  document.addEventListener(type, (e) => {
    e.preventDefault();
    if (draggingOwn) e.dataTransfer.dropEffect = "none";
    else drop.classList.add("dragging");
  });
}
for (const type of ["dragleave", "drop"]) {
  document.addEventListener(type, () => drop.classList.remove("dragging"));
}
document.addEventListener("drop", (e) => {
  e.preventDefault();
  if (!draggingOwn) open(e.dataTransfer.files);
});
await warmUp();
statusLine.textContent = "Ready.";
document.body.dataset.ready = "true";
