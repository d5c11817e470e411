// Icons by dotted name, each the path of a 24 × 24 drawing. The drawings of the base set come
// from the Material Design Icons (Pictogrammers Free License: the icons under the Apache
// License 2.0; shipped as assets/icons-LICENSE.txt next to the
// bundle). Views add sets of their own for their area. An unknown name draws the note.
import {
  mdiAccessPoint, mdiAccount, mdiAlert, mdiApplicationOutline, mdiArrowUpCircle, mdiChartBar, mdiCheck,
  mdiCheckCircle, mdiChevronDown, mdiChevronLeft, mdiChevronRight, mdiClockOutline, mdiClose, mdiCloseCircle,
  mdiCog, mdiContentCut, mdiDockLeft, mdiDotsHorizontal, mdiDownload, mdiDownloadCircleOutline, mdiEarth,
  mdiExportVariant, mdiFolderOutline, mdiForum, mdiHeart, mdiHeartOutline, mdiHelpCircleOutline, mdiHistory,
  mdiLoading, mdiMagnify, mdiMenuDown, mdiMicrophone, mdiMinus, mdiMusicNote, mdiOpenInNew, mdiPause, mdiPlay,
  mdiPlayBoxOutline, mdiPlaylistMusic, mdiPlus, mdiPodcast, mdiPower, mdiRadio, mdiRadioTower, mdiRecordCircle,
  mdiRecordCircleOutline, mdiRefresh, mdiRepeat, mdiShuffleVariant, mdiSkipNext, mdiSkipPrevious, mdiStar,
  mdiStarOutline, mdiStarShooting, mdiStop, mdiTelevisionClassic, mdiTimerOutline, mdiTrashCanOutline, mdiTune,
  mdiVolumeHigh, mdiVolumeOff, mdiWaveform, mdiWeatherNight, mdiWeb,
} from "@mdi/js";

export type IconSet = Readonly<Record<string, string>>;

const baseSet: IconSet = {
  "play.fill": mdiPlay,
  "pause.fill": mdiPause,
  "stop.fill": mdiStop,
  "backward.fill": mdiSkipPrevious,
  "forward.fill": mdiSkipNext,
  shuffle: mdiShuffleVariant,
  repeat: mdiRepeat,
  "record.circle": mdiRecordCircleOutline,
  "record.circle.fill": mdiRecordCircle,
  "music.note": mdiMusicNote,
  "music.note.list": mdiPlaylistMusic,
  checkmark: mdiCheck,
  "checkmark.circle.fill": mdiCheckCircle,
  "exclamationmark.triangle.fill": mdiAlert,
  xmark: mdiClose,
  "xmark.circle.fill": mdiCloseCircle,
  plus: mdiPlus,
  minus: mdiMinus,
  ellipsis: mdiDotsHorizontal,
  "chevron.left": mdiChevronLeft,
  "chevron.right": mdiChevronRight,
  "chevron.down": mdiChevronDown,
  "arrowtriangle.down.fill": mdiMenuDown,
  magnifyingglass: mdiMagnify,
  gearshape: mdiCog,
  "questionmark.circle": mdiHelpCircleOutline,
  "sidebar.left": mdiDockLeft,
  globe: mdiEarth,
  network: mdiWeb,
  radio: mdiRadio,
  "dot.radiowaves.left.and.right": mdiAccessPoint,
  "antenna.radiowaves.left.and.right": mdiRadioTower,
  star: mdiStarOutline,
  "star.fill": mdiStar,
  heart: mdiHeartOutline,
  "heart.fill": mdiHeart,
  sparkles: mdiStarShooting,
  mic: mdiMicrophone,
  "mic.fill": mdiPodcast,
  tv: mdiTelevisionClassic,
  "arrow.down.circle": mdiDownloadCircleOutline,
  "arrow.down.to.line": mdiDownload,
  "arrow.up.circle.fill": mdiArrowUpCircle,
  "arrow.clockwise": mdiRefresh,
  "arrow.up.right.square": mdiOpenInNew,
  "square.and.arrow.up": mdiExportVariant,
  waveform: mdiWaveform,
  "chart.bar": mdiChartBar,
  clock: mdiClockOutline,
  "clock.arrow.circlepath": mdiHistory,
  timer: mdiTimerOutline,
  "moon.fill": mdiWeatherNight,
  "speaker.wave.2.fill": mdiVolumeHigh,
  "speaker.slash.fill": mdiVolumeOff,
  "bubble.left.and.bubble.right.fill": mdiForum,
  "play.rectangle": mdiPlayBoxOutline,
  scissors: mdiContentCut,
  trash: mdiTrashCanOutline,
  folder: mdiFolderOutline,
  "person.fill": mdiAccount,
  power: mdiPower,
  macwindow: mdiApplicationOutline,
  slider: mdiTune,
  "progress.indicator": mdiLoading,
};

/** The areas whose sets overlay the base set, in this order (a later set wins). */
export const ICON_AREAS = [
  "backup",
  "broadcast",
  "editor",
  "mediathek",
  "player",
  "podcasts",
  "radio",
  "shell",
  "system-a",
  "system-b",
] as const;

export type IconArea = (typeof ICON_AREAS)[number];

const areaSets = new Map<IconArea, IconSet>();
// Mask images by icon name, made from the sets as they stood.
const maskUrls = new Map<string, string>();

/** Adds (or replaces) the icon set of an area. */
export function registerIconSet(area: IconArea, set: IconSet): void {
  areaSets.set(area, set);
  maskUrls.clear();
}

/** The path of an icon: the last area set that draws it, else the base set, else the note. */
export function iconPath(name: string): string {
  for (let i = ICON_AREAS.length - 1; i >= 0; i--) {
    const set = areaSets.get(ICON_AREAS[i]!);
    if (set && Object.hasOwn(set, name)) return set[name]!;
  }
  return Object.hasOwn(baseSet, name) ? baseSet[name]! : baseSet["music.note"]!;
}

const svgNs = "http://www.w3.org/2000/svg";

/** The drawing of `name` as an image address, for a mask. */
function maskUrl(name: string): string {
  let url = maskUrls.get(name);
  if (!url) {
    const drawing = `<svg xmlns="${svgNs}" viewBox="0 0 24 24"><path d="${iconPath(name)}"/></svg>`;
    url = `url("data:image/svg+xml,${encodeURIComponent(drawing)}")`;
    maskUrls.set(name, url);
  }
  return url;
}

/** The same drawing in the text colour as one plain element masked by the drawing, for icons
 *  repeated in every row of a long list: the browser draws the image once for all of them,
 *  where each inline drawing is a tree of its own to style, lay out and paint. */
export function maskIcon(name: string, size = 16, extraClass = ""): HTMLElement {
  const span = document.createElement("span");
  span.className = extraClass ? `icon mask-icon ${extraClass}` : "icon mask-icon";
  span.setAttribute("aria-hidden", "true");
  span.setAttribute("data-icon", name);
  span.setAttribute("data-size", String(size));
  span.style.width = span.style.height = `${size}px`;
  span.style.setProperty("--icon", maskUrl(name));
  return span;
}

/** An inline drawing: class "icon" plus `extraClass`, `size` pixels square, hidden from
 *  assistive technology (the control around it carries the label). */
export function icon(name: string, size = 16, extraClass = ""): SVGSVGElement {
  const svg = document.createElementNS(svgNs, "svg");
  svg.setAttribute("class", extraClass ? `icon ${extraClass}` : "icon");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  svg.setAttribute("data-icon", name);
  const path = document.createElementNS(svgNs, "path");
  path.setAttribute("d", iconPath(name));
  path.setAttribute("fill", "currentColor");
  svg.appendChild(path);
  return svg;
}
