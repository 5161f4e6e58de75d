// A chart's list of strings under it: every row while the list is short;
// a long one makes only the rows in sight.

// From this many strings on, the list makes only the rows in sight, and
// this many more either side.
const LONG_LIST = 500;
const ROWS_BEYOND = 10;

// How a string reads, by the degrees its baseline turns clockwise on the
// page; across, as most do, goes unsaid.
const READS = { 0: "", 90: "reads downward", 180: "upside down", 270: "reads upward" };
const readingOf = (angle) => READS[angle] ?? `turned ${angle}° clockwise`;

class StringsList {
  // The list in the chart's `node`.
  constructor(node) {
    this.node = node;
    this.texts = null;
    this.pattern = null;
    this.rowHeight = 0;
  }

  // The strings `texts`, what `pattern` finds marked in them.
  show(texts, pattern) {
    this.texts = texts;
    this.pattern = pattern;
    const list = $(".strings ol", this.node);
    const rows = $(".strings .rows", this.node);
    list.replaceChildren();
    if (this.texts.length < LONG_LIST) {
      for (const t of this.texts) list.append(this.item(t));
      return;
    }
    if (!rows.classList.contains("virtual")) {
      rows.classList.add("virtual");
      const again = () => requestAnimationFrame(() => this.texts && this.inSight());
      rows.addEventListener("scroll", again, { passive: true });
      $(".strings", this.node).addEventListener("toggle", again);
    }
    this.inSight();
  }

  // Its strings let go; the rows stay as they are.
  close() {
    this.texts = null;
  }

  // The rows of a long list that are in sight, and no others; none while
  // the list is closed.
  inSight() {
    const list = $(".strings ol", this.node);
    const rows = $(".strings .rows", this.node);
    if (!$(".strings", this.node).open) {
      list.replaceChildren();
      return;
    }
    if (!this.rowHeight) {
      const probe = list.appendChild(this.item(this.texts[0]));
      this.rowHeight = probe.offsetHeight || 24;
    }
    const h = this.rowHeight;
    list.style.height = `${this.texts.length * h}px`;
    const first = Math.max(0, Math.floor(rows.scrollTop / h) - ROWS_BEYOND);
    const last = Math.min(this.texts.length, Math.ceil((rows.scrollTop + rows.clientHeight) / h) + ROWS_BEYOND);
    const items = [];
    for (let i = first; i < last; i++) {
      const item = this.item(this.texts[i]);
      item.value = i + 1;
      item.style.top = `${i * h}px`;
      items.push(item);
    }
    list.replaceChildren(...items);
  }

  item(t) {
    const item = document.createElement("li");
    item.append(marked(t.text, this.pattern));
    const where = document.createElement("span");
    where.className = "where";
    const reads = readingOf(t.angle);
    where.textContent = ` at ${t.x}, ${t.y} picture units${reads ? `, ${reads}` : ""}`;
    item.append(where);
    return item;
  }
}
