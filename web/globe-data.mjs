// The globe's outline data, made from the public-domain Natural Earth land shapes that the
// npm package world-atlas ships as TopoJSON: `coastlines()` gives the 1:110m land, simplified
// to about 5,000 points, as closed rings of [longitude, latitude] pairs (two decimals);
// `landRings("50m")` gives the finer land for drawing the earth texture.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { feature } from "topojson-client";
import { presimplify, quantile, simplify } from "topojson-simplify";

const require = createRequire(import.meta.url);

function landTopology(scale) {
  return JSON.parse(readFileSync(require.resolve(`world-atlas/land-${scale}.json`), "utf8"));
}

function rings(geometry) {
  const polygons = geometry.type === "Polygon" ? [geometry.coordinates] : geometry.type === "MultiPolygon" ? geometry.coordinates : [];
  return polygons.flat();
}

export function landRings(scale) {
  const topology = landTopology(scale);
  return feature(topology, topology.objects.land).features.flatMap((f) => rings(f.geometry));
}

const round = (v) => Math.round(v * 100) / 100;

export function coastlines(targetPoints = 5000) {
  const topology = presimplify(landTopology("110m"));
  const count = (t) => landOf(t).reduce((n, ring) => n + ring.length, 0);
  // The largest share of points (quantile p keeps the points of weight above the p-th
  // largest) whose simplification stays within the wanted number.
  let lo = 0;
  let hi = 1;
  let best = simplify(topology, quantile(topology, 0));
  for (let i = 0; i < 20; i++) {
    const mid = (lo + hi) / 2;
    const simplified = simplify(topology, quantile(topology, mid));
    if (count(simplified) > targetPoints) hi = mid;
    else {
      lo = mid;
      best = simplified;
    }
  }
  return landOf(best)
    .filter((ring) => ring.length >= 4)
    .map((ring) => ring.map(([lon, lat]) => [round(lon), round(lat)]));
}

function landOf(topology) {
  return feature(topology, topology.objects.land).features.flatMap((f) => rings(f.geometry));
}
