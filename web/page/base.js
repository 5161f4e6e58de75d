// The page: opens charts chosen or dropped, reads each through the module a
// slice at a time so the tab keeps answering, and shows the SVG picview
// writes, with its strings and counts; saves SVG or PNG. Its parts follow
// in the order assemble.mjs lists them, each using only those before it;
// this one holds the module and what they all share.

const $ = (selector, root = document) => root.querySelector(selector);
const statusLine = $("#status");

let picview;
try {
  picview = bindPicview(await createPicviewWasm({ wasmBinary: picviewWasmBinary() }));
} catch (e) {
  statusLine.textContent = `This browser cannot run the viewer: ${e.message ?? e}`;
  throw e;
}

// Gives the browser its turn (input, painting, other scripts) and goes on in
// a task of its own; a message, unlike a timer, is not held back 4 ms.
const waiting = [];
const turns = new MessageChannel();
turns.port1.onmessage = () => waiting.shift()();
const nextTurn = () =>
  new Promise((resolve) => {
    waiting.push(resolve);
    turns.port2.postMessage(0);
  });

// What shows a chart on its sheet: an image of its SVG, or the canvas a
// large chart is painted on.
const chartImage = (node) => $(".sheet > img, .sheet > canvas", node);

// The next frame drawn, with what the page changed before it; none is
// drawn while the page is hidden.
const nextFrame = () =>
  document.hidden
    ? Promise.resolve()
    : new Promise((resolve) => requestAnimationFrame(() => nextTurn().then(resolve)));

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

function countsText(c) {
  return `${plural(c.lines, "line", "lines")}, ${plural(c.polygons, "polygon", "polygons")}, ` +
    `${plural(c.texts, "string", "strings")}`;
}

// Thrown where a chart's reading stops because it was closed or cancelled.
class Stopped extends Error {}
