// Find: what the search box asks for, marked in a string's text and over
// the chart where the SVG draws it.

const SVG_NS = "http://www.w3.org/2000/svg";

// What the search box asks for, as a pattern that finds it in any case; null
// while it is empty.
function patternOf(query) {
  return query ? new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "giu") : null;
}

// Whether `pattern` finds anything in `text`.
function finds(pattern, text) {
  pattern.lastIndex = 0;
  return pattern.test(text);
}

// The text, with what `pattern` finds in it marked.
function marked(text, pattern) {
  const out = document.createDocumentFragment();
  let at = 0;
  for (const m of pattern ? text.matchAll(pattern) : []) {
    if (m[0] === "") break;
    out.append(text.slice(at, m.index));
    const mark = document.createElement("mark");
    mark.textContent = m[0];
    out.append(mark);
    at = m.index + m[0].length;
  }
  out.append(text.slice(at));
  return out;
}

// The strings found (`hits`: each <text> element's source, as the SVG draws
// it), drawn unseen over the chart on `sheet` in the chart's own units and
// font (`head`, the document's), each behind a box the size the browser
// gives it.
function markOver(sheet, head, width, height, hits) {
  const viewBox = head.viewBox ?? `0 0 ${width} ${height}`;
  const doc = new DOMParser().parseFromString(
    `<svg xmlns="${SVG_NS}" viewBox="${viewBox}" preserveAspectRatio="none">${head.group}` +
      `${hits.map((t) => t.source).join("")}</g></svg>`, "image/svg+xml");
  const marks = document.importNode(doc.documentElement, true);
  marks.setAttribute("class", "marks");
  marks.setAttribute("aria-hidden", "true");
  sheet.append(marks);
  for (const text of marks.querySelectorAll("text")) {
    const b = text.getBBox();
    const rect = document.createElementNS(SVG_NS, "rect");
    const pad = b.height * 0.1;
    for (const [k, v] of Object.entries({ x: b.x - pad, y: b.y - pad, width: b.width + 2 * pad, height: b.height + 2 * pad })) {
      rect.setAttribute(k, String(v));
    }
    if (text.hasAttribute("transform")) rect.setAttribute("transform", text.getAttribute("transform"));
    text.before(rect);
  }
}
