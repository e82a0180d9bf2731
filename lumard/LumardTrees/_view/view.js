// The tree view. Every text from the data goes in through textContent, never as HTML; a node's children are
// built when it is first opened.
(function () {
  "use strict";

  const data = JSON.parse(document.getElementById("tree-data").textContent);
  const nodes = data.nodes;
  // matplotlib's Set2, the colours plot_tree gives the classes.
  const CLASS_COLOURS = ["#66c2a5", "#fc8d62", "#8da0cb", "#e78ac3", "#a6d854", "#ffd92f", "#e5c494", "#b3b3b3"];
  const START_COLOURS = ["#3b75af", "#d9762b", "#519e3e", "#c53a32", "#8d69b8", "#84584e", "#d57fbe", "#7f7f7f",
                         "#bcbc35", "#42bcce"];
  const SVG = "http://www.w3.org/2000/svg";
  const OPEN_AT_LOAD = 2; // levels below the root shown at load

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined && text !== null) made.textContent = text;
    return made;
  }

  function svgElement(tag, attributes, text) {
    const made = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes || {})) made.setAttribute(name, String(value));
    if (text !== undefined) made.textContent = text;
    return made;
  }

  function percent(share) {
    return (100 * share).toFixed(share >= 0.1 || share === 0 ? 0 : 1) + "%";
  }

  function classColour(k) {
    return CLASS_COLOURS[k % CLASS_COLOURS.length];
  }

  // --- the tree ------------------------------------------------------------------------------

  const parent = new Int32Array(nodes.length).fill(-1);
  nodes.forEach((node, k) => node.children.forEach((child) => { parent[child] = k; }));
  const boxes = new Array(nodes.length); // per node its <li>, once built
  const opened = new Uint8Array(nodes.length);
  let matched = new Uint8Array(nodes.length);
  let below = new Int32Array(nodes.length); // matched nodes under each node

  function outcome(node) {
    const part = element("span", "outcome");
    if (data.classification) {
      node.shares.forEach((shares, output) => {
        const bar = element("span", "shares");
        shares.forEach((share, k) => {
          if (share <= 0) return;
          const piece = element("span");
          piece.style.width = (100 * share) + "%";
          piece.style.background = classColour(k);
          piece.title = data.classes[output][k] + ": " + percent(share);
          bar.appendChild(piece);
        });
        part.appendChild(bar);
      });
    } else {
      const texts = node.means.map((mean, o) => mean === null ? null :
        "mean " + mean + (node.spreads[o] === null ? "" : " \u00b1 " + node.spreads[o]));
      if (texts.some((text) => text !== null)) part.appendChild(element("span", "meta", texts.join("; ")));
    }
    return part;
  }

  // `whole` names what the terms add up to: "sum" or "model".
  function termBars(terms, whole) {
    const grid = element("div", "terms");
    const largest = Math.max(...terms.map((term) => Math.abs(term.size)));
    for (const term of terms) {
      const name = element("span", "name", term.name);
      const track = element("span", "track");
      const bar = element("span", "bar " + (term.size > 0 ? "positive" : "negative"));
      bar.style.width = (largest > 0 ? 50 * Math.abs(term.size) / largest : 0) + "%";
      bar.title = "weight " + term.weight + " \u00d7 spread " + term.spread + ": " + percent(term.share) +
        " of the " + whole + "'s spread";
      track.appendChild(bar);
      grid.append(name, track, element("span", "value", (term.size > 0 ? "+" : "") + term.text));
    }
    return grid;
  }

  function written(summary, text) {
    const formula = element("details", "formula");
    formula.append(element("summary", null, summary), element("div", null, text));
    return formula;
  }

  function counted(count, noun) {
    return element("b", null, count + " " + noun + (count === 1 ? "" : "s"));
  }

  function splitLines(node) {
    const lines = [];
    if (node.kind === "oblique") {
      const line = element("div", "split");
      line.append("routes on a weighted sum of ", counted(node.terms.length, "term"),
                  ", each sized by weight \u00d7 the column's spread:");
      lines.push(line, termBars(node.terms, "sum"), written("the sum as written", node.subject));
    } else {
      const line = element("div", "split");
      line.append("routes on ", element("b", null, node.subject));
      lines.push(line);
    }
    return lines;
  }

  // A linear leaf: per output its intercept and its terms as a weighted sum's bars, then the model as written.
  function modelLines(node) {
    const lines = [];
    for (const model of node.models) {
      const line = element("div", "split");
      if (!model.terms.length) {
        line.append(model.output + " = ", element("b", null, model.intercept));
        lines.push(line);
        continue;
      }
      line.append(model.output + " = " + model.intercept + " + ", counted(model.terms.length, "term"),
                  ", each sized by weight \u00d7 the column's spread over the leaf's rows:");
      lines.push(line, termBars(model.terms, "model"), written("the model as written", model.formula));
    }
    return lines;
  }

  function build(k) {
    const node = nodes[k];
    const item = element("li");
    item.setAttribute("role", "treeitem");
    const box = element("div", "box " + (node.children.length ? "internal" : "leaf"));
    box.dataset.node = String(node.id);
    const head = element("div", "head");
    if (node.children.length) {
      const toggle = element("button", "toggle");
      toggle.type = "button";
      toggle.setAttribute("aria-expanded", "false");
      toggle.setAttribute("aria-label", "open or close node " + node.id);
      head.appendChild(toggle);
      box.addEventListener("click", (event) => {
        if (event.target.closest("details")) return;
        flip(k);
      });
    } else {
      head.appendChild(element("span", "spacer"));
    }
    const rule = element("span", "rule", node.edge === null ? "all rows" : node.edge);
    if (node.rule !== null) rule.title = node.rule;
    head.appendChild(rule);
    if (!node.children.length) head.appendChild(element("span", "prediction", node.prediction));
    head.appendChild(outcome(node));
    head.appendChild(element("span", "meta", "node " + node.id + " \u00b7 " + node.samples + " rows \u00b7 " +
                             percent(node.share)));
    head.appendChild(element("span", "inside"));
    box.appendChild(head);
    if (node.children.length) box.append(...splitLines(node));
    else if (node.models) box.append(...modelLines(node));
    item.appendChild(box);
    boxes[k] = item;
    mark(k);
    return item;
  }

  function open(k) {
    if (opened[k] || !nodes[k].children.length) return;
    const item = boxes[k];
    let list = item.querySelector(":scope > ul");
    if (!list) {
      list = element("ul");
      list.setAttribute("role", "group");
      for (const child of nodes[k].children) list.appendChild(build(child));
      item.appendChild(list);
    }
    list.hidden = false;
    opened[k] = 1;
    item.querySelector(":scope > .box .toggle").setAttribute("aria-expanded", "true");
    mark(k);
  }

  function close(k) {
    if (!opened[k]) return;
    const item = boxes[k];
    item.querySelector(":scope > ul").hidden = true;
    opened[k] = 0;
    item.querySelector(":scope > .box .toggle").setAttribute("aria-expanded", "false");
    mark(k);
  }

  function flip(k) {
    if (opened[k]) close(k); else open(k);
  }

  function openTo(k) {
    const path = [];
    for (let up = parent[k]; up >= 0; up = parent[up]) path.push(up);
    for (const step of path.reverse()) open(step);
  }

  // --- search --------------------------------------------------------------------------------

  function mark(k) {
    const item = boxes[k];
    if (!item) return;
    const box = item.querySelector(":scope > .box");
    box.classList.toggle("match", matched[k] === 1);
    const inside = box.querySelector(".inside");
    const hidden = below[k] > 0 && !opened[k];
    inside.hidden = !hidden;
    inside.textContent = hidden ? below[k] + " below" : "";
  }

  function search(text) {
    const wanted = text.trim().toLowerCase();
    matched = new Uint8Array(nodes.length);
    below = new Int32Array(nodes.length);
    let count = 0;
    if (wanted) {
      nodes.forEach((node, k) => {
        if (node.columns.some((name) => name.toLowerCase().includes(wanted))) { matched[k] = 1; count += 1; }
      });
      for (let k = nodes.length - 1; k > 0; k -= 1) below[parent[k]] += below[k] + matched[k]; // children last
    }
    boxes.forEach((item, k) => mark(k));
    const quoted = "\u201c" + text.trim() + "\u201d";
    document.getElementById("search-status").textContent = !wanted ? "" :
      count === 0 ? "no node routes on a column matching " + quoted :
      count + " node" + (count > 1 ? "s route" : " routes") + " on a column matching " + quoted +
      " (Enter opens the way to " + (count > 1 ? "them" : "it") + ")";
  }

  function openMatches() {
    matched.forEach((hit, k) => { if (hit) openTo(k); });
  }

  // --- beside the tree -----------------------------------------------------------------------

  function importances() {
    const panel = document.getElementById("importances");
    if (!data.importances.length) {
      panel.appendChild(element("p", "empty", "The tree is one leaf: no column decides."));
      return;
    }
    const grid = element("div", "importance");
    const largest = data.importances[0].value;
    for (const entry of data.importances) {
      const track = element("span", "track");
      const bar = element("span", "bar");
      bar.style.width = (100 * entry.value / largest) + "%";
      track.appendChild(bar);
      grid.append(element("span", "name", entry.name), track, element("span", "value", percent(entry.value)));
    }
    panel.appendChild(grid);
  }

  function niceStep(span, count) {
    const raw = span / Math.max(count, 1);
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    return power * ([1, 2, 5, 10].find((factor) => factor * power >= raw) || 10);
  }

  function linearTicks(low, high) {
    if (high <= low) return [low];
    const step = niceStep(high - low, 4);
    const ticks = [];
    for (let tick = Math.ceil(low / step) * step; tick <= high + step * 1e-9; tick += step) ticks.push(tick);
    return ticks;
  }

  function leafTicks(low, high) {
    const ticks = [];
    for (let power = 1; power <= high * 10; power *= 10) {
      for (const factor of [1, 2, 5]) {
        const tick = power * factor;
        if (tick >= low && tick <= high) ticks.push(tick);
      }
    }
    return ticks.length >= 2 ? ticks : [low, high];
  }

  function curve() {
    if (!data.curve || !data.curve.points.length) return;
    document.getElementById("curve-panel").hidden = false;
    const points = data.curve.points;
    const width = 360, height = 230, left = 46, right = 10, top = 10, bottom = 34;
    const leaves = points.map((p) => Math.max(p.leaves, 1));
    const lowLeaves = Math.min(...leaves), highLeaves = Math.max(...leaves);
    const logScale = highLeaves / lowLeaves > 10;
    const scaleLeaves = (value) => logScale ? Math.log(value) : value;
    const margin = (scaleLeaves(highLeaves) - scaleLeaves(lowLeaves)) * 0.04; // keeps points off the axis
    const x0 = scaleLeaves(lowLeaves) - margin, x1 = scaleLeaves(highLeaves) + margin;
    const x = (value) => left + (x1 > x0 ? (scaleLeaves(Math.max(value, 1)) - x0) / (x1 - x0) : 0.5) *
      (width - left - right);
    const scores = points.flatMap((p) => [p.score - p.error, p.score + p.error]);
    let low = Math.min(...scores), high = Math.max(...scores);
    const pad = (high - low) * 0.08 || Math.abs(high) * 0.01 || 0.01;
    low -= pad; high += pad;
    const y = (value) => top + (high - value) / (high - low) * (height - top - bottom);
    const svg = svgElement("svg", {viewBox: `0 0 ${width} ${height}`, role: "img",
                                   "aria-label": "validation " + data.curve.metric + " against leaves"});
    for (const tick of linearTicks(low, high)) {
      svg.appendChild(svgElement("line", {x1: left, x2: width - right, y1: y(tick), y2: y(tick), class: "grid"}));
      svg.appendChild(svgElement("text", {x: left - 4, y: y(tick) + 3, "text-anchor": "end"},
                                 String(+tick.toPrecision(6))));
    }
    const leafAxis = logScale ? leafTicks(lowLeaves, highLeaves) : linearTicks(lowLeaves, highLeaves);
    for (const tick of leafAxis) {
      svg.appendChild(svgElement("text", {x: x(tick), y: height - bottom + 13, "text-anchor": "middle"},
                                 String(+tick.toPrecision(6))));
    }
    svg.appendChild(svgElement("line", {x1: left, x2: width - right, y1: height - bottom, y2: height - bottom,
                                        class: "axis"}));
    svg.appendChild(svgElement("line", {x1: left, x2: left, y1: top, y2: height - bottom, class: "axis"}));
    svg.appendChild(svgElement("text", {x: (left + width - right) / 2, y: height - 4, "text-anchor": "middle"},
                               "leaves" + (logScale ? " (log scale)" : "")));
    svg.appendChild(svgElement("text", {x: 10, y: (top + height - bottom) / 2, "text-anchor": "middle",
                                        transform: `rotate(-90 10 ${(top + height - bottom) / 2})`},
                               "validation " + data.curve.metric));
    const starts = [...new Set(points.map((p) => p.start))];
    const legend = document.getElementById("curve-legend");
    starts.forEach((start, s) => {
      const colour = START_COLOURS[s % START_COLOURS.length];
      const mine = points.filter((p) => p.start === start).sort((a, b) => a.leaves - b.leaves);
      svg.appendChild(svgElement("polyline", {points: mine.map((p) => `${x(p.leaves)},${y(p.score)}`).join(" "),
                                              fill: "none", stroke: colour, "stroke-width": 1.5}));
      for (const p of mine) {
        svg.appendChild(svgElement("line", {x1: x(p.leaves), x2: x(p.leaves), y1: y(p.score - p.error),
                                            y2: y(p.score + p.error), stroke: colour, "stroke-opacity": 0.45}));
        const dot = svgElement("circle", {cx: x(p.leaves), cy: y(p.score), r: 3, fill: colour});
        dot.appendChild(svgElement("title", {}, `${p.start}, penalty ${p.penalty}: ${data.curve.metric} ` +
                                   `${p.score.toFixed(4)} \u00b1 ${p.error.toFixed(4)}, ` +
                                   `${Math.round(p.leaves)} leaves`));
        svg.appendChild(dot);
      }
      const entry = element("li");
      const swatch = element("span", "swatch");
      swatch.style.background = colour;
      entry.append(swatch, start);
      legend.appendChild(entry);
    });
    const chosen = points.find((p) => p.chosen);
    if (chosen) {
      svg.appendChild(svgElement("circle", {cx: x(chosen.leaves), cy: y(chosen.score), r: 7, class: "chosen"}));
      const anchor = x(chosen.leaves) > width / 2 ? "end" : "start";
      const shift = anchor === "end" ? -10 : 10;
      svg.appendChild(svgElement("text", {x: x(chosen.leaves) + shift, y: y(chosen.score) - 8, "text-anchor": anchor,
                                          class: "chosen-label"}, "chosen"));
      const entry = element("li");
      entry.append(element("span", "swatch"), `chosen: ${chosen.start}, penalty ${chosen.penalty}, ` +
                   `${Math.round(chosen.leaves)} leaves`);
      entry.firstChild.style.border = "2px solid #cf222e";
      legend.appendChild(entry);
    }
    document.getElementById("curve").appendChild(svg);
  }

  function header() {
    document.getElementById("summary").textContent = data.summary.join(" \u00b7 ");
    const legend = document.getElementById("legend");
    if (!data.classification) return;
    data.classes.forEach((labels, output) => labels.forEach((label, k) => {
      const entry = element("li");
      const swatch = element("span", "swatch");
      swatch.style.background = classColour(k);
      entry.append(swatch, (data.classes.length > 1 ? "output " + output + ": " : "") + label);
      legend.appendChild(entry);
    }));
  }

  function start() {
    header();
    const tree = document.getElementById("tree");
    tree.appendChild(build(0));
    nodes.forEach((node, k) => { if (node.depth < OPEN_AT_LOAD) open(k); }); // parents come first
    const names = new Set(nodes.flatMap((node) => node.columns));
    const choices = document.getElementById("column-names");
    for (const name of [...names].sort()) {
      const option = element("option");
      option.value = name;
      choices.appendChild(option);
    }
    const box = document.getElementById("search");
    box.addEventListener("input", () => search(box.value));
    box.addEventListener("keydown", (event) => { if (event.key === "Enter") openMatches(); });
    document.getElementById("open-all").addEventListener("click", () => nodes.forEach((node, k) => open(k)));
    document.getElementById("close-all").addEventListener("click", () => nodes.forEach((node, k) => {
      if (k > 0) close(k);
    }));
    importances();
    curve();
    document.body.dataset.ready = String(Math.round(performance.now()));
  }

  start();
})();
