// The listener chart: hand-drawn SVG in 1000 × 220 units (line, area, grid, labels). Values
// only ever become attributes or text nodes.
import { CHART_HEIGHT, CHART_WIDTH, chartPoints, type SeriesPoint, scaleTop } from "./model";

const SVG = "http://www.w3.org/2000/svg";

function svg(tag: string, attrs: Record<string, string | number>, text?: string): SVGElement {
  const element = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs)) element.setAttribute(name, String(value));
  if (text !== undefined) element.textContent = text;
  return element;
}

export function listenerChart(series: SeriesPoint[], from: number, to: number, timeLabel: (t: number) => string): SVGElement {
  const top = scaleTop(Math.max(...series.map((p) => p.listeners), 1));
  const points = chartPoints(series, from, to, top);
  const root = svg("svg", { viewBox: `-40 -10 ${CHART_WIDTH + 50} ${CHART_HEIGHT + 30}`, class: "broadcast-chart", "data-id": "broadcast-chart", "data-top": top });
  for (const y of [0, CHART_HEIGHT / 2]) root.appendChild(svg("line", { x1: 0, x2: CHART_WIDTH, y1: y, y2: y, class: "grid" }));
  root.appendChild(svg("line", { x1: 0, x2: CHART_WIDTH, y1: CHART_HEIGHT, y2: CHART_HEIGHT, class: "base" }));
  const line = points.map((p, i) => `${i ? "L" : "M"}${p.x.toFixed(1)},${p.y.toFixed(1)}`).join(" ");
  if (points.length > 0) {
    const first = points[0]!;
    const last = points[points.length - 1]!;
    root.appendChild(svg("path", { d: `${line} L${last.x.toFixed(1)},${CHART_HEIGHT} L${first.x.toFixed(1)},${CHART_HEIGHT} Z`, class: "area" }));
    root.appendChild(svg("path", { d: line, class: "line", fill: "none" }));
  }
  if (points.length < 4) for (const p of points) root.appendChild(svg("circle", { cx: p.x.toFixed(1), cy: p.y.toFixed(1), r: 4, class: "dot" }));
  const labels: [number, string][] = [
    [0, String(top)],
    [CHART_HEIGHT / 2, String(Math.round(top / 2))],
    [CHART_HEIGHT, "0"],
  ];
  for (const [y, label] of labels) root.appendChild(svg("text", { x: -6, y: y + 4, "text-anchor": "end", class: "label y-label" }, label));
  root.appendChild(svg("text", { x: 0, y: CHART_HEIGHT + 16, class: "label" }, timeLabel(from)));
  root.appendChild(svg("text", { x: CHART_WIDTH, y: CHART_HEIGHT + 16, "text-anchor": "end", class: "label" }, timeLabel(to)));
  return root;
}
