// The options sheet: the link analysed first, then kind, quality, container, folder and an
// optional clip, and "dl.toQueue" hands the chosen items to `dl_add`.
import * as api from "../../shared/api";
import { el, replaceChildren, setText } from "../../shared/dom";
import { formatDate, liveText, numberLocale, onLanguageChange, text, textKey } from "../../shared/texts";
import { openFolderDialog } from "../../shared/facilities";
import { openSheet } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import {
  audioRows,
  type DlKind,
  formatClipField,
  formatDuration,
  formatSize,
  keptHeight,
  linkKey,
  type LinkAnalysis,
  parseClipField,
  shownFolder,
  VIDEO_CONTAINERS,
  videoRows,
} from "./rules";

const cache = new Map<string, LinkAnalysis>();

/** The analysis of a link, from the page's cache when it was read before (failures are not kept). */
export async function analyzeCached(url: string): Promise<LinkAnalysis> {
  const key = linkKey(url);
  const cached = cache.get(key);
  if (cached) return cached;
  const analysis = await api.dlAnalyze<LinkAnalysis>(url);
  cache.set(key, analysis);
  return analysis;
}
const PLAYLIST_HEIGHTS = [2160, 1440, 1080, 720, 480, 360];
// The folder list's last entry, which opens the folder dialog (chosen folders are absolute).
const CHOOSE_FOLDER = "choose";
// About what the folder list shows of a folder in the sheet's column.
const FOLDER_CHARS = 34;

interface Choice {
  kind: DlKind;
  container: string;
  height: number | null;
  audioFormat: string;
  clip: boolean;
  clipStart: number;
  clipEnd: number;
}

function row(selected: boolean, cells: string[], onPick: () => void, id: string): HTMLElement {
  const tr = el("tr", { className: selected ? "dl-quality selected" : "dl-quality", attrs: { "data-quality": id, tabindex: "0" } },
    ...cells.map((c) => el("td", { text: c })));
  tr.addEventListener("click", onPick);
  return tr;
}

function uploadDateText(date: string): string {
  if (!/^\d{8}$/.test(date)) return "";
  const when = new Date(Date.UTC(Number(date.slice(0, 4)), Number(date.slice(4, 6)) - 1, Number(date.slice(6, 8))));
  return formatDate(when, { dateStyle: "medium", timeZone: "UTC" });
}

/** Opens the sheet for `url`; `onQueued` runs after items were handed over. */
export function openOptions(url: string, siteErrorText: (err: unknown) => string, dirs: { video: string; audio: string },
  onQueued: () => void): void {
  const key = linkKey(url);
  openSheet((close) => {
    const content = el("div", { className: "dl-options", attrs: { "data-id": "dl-options-sheet" } },
      el("div", { className: "dl-analyzing", text: textKey("dl.analyzing") }));
    const show = (analysis: LinkAnalysis) => replaceChildren(content, ...build(analysis, close));
    const cached = cache.get(key);
    if (cached) show(cached);
    else
      analyzeCached(url).then(
        (analysis) => show(analysis),
        (err) => {
          replaceChildren(content,
            el("div", { className: "dl-options-failed", attrs: { role: "alert" } },
              el("strong", { text: textKey("dl.analyzeFailed") }), el("p", { text: siteErrorText(err) })),
            el("button", { className: "button", text: textKey("dl.cancel"), attrs: { type: "button", "data-id": "dl-options-cancel" }, on: { click: close } }));
        },
      );
    return content;
  }, true, "dl-options");

  function build(a: LinkAnalysis, close: () => void): HTMLElement[] {
    const playlist = a.kind === "playlist";
    const duration = a.duration ?? 0;
    const choice: Choice = {
      kind: a.audioOnly ? "audio" : "video", container: "mp4", height: null, audioFormat: "mp3",
      clip: false, clipStart: 0, clipEnd: Math.floor(duration),
    };
    const table = el("tbody");
    const estimate = el("div", { className: "dl-estimate", attrs: { "data-id": "dl-estimate" } });
    const folder = el("select", { attrs: { "data-id": "dl-folder" } });
    // The folder chosen in this sheet, per kind ("" is the default folder).
    const chosenDir: Record<"video" | "audio", string> = { video: "", audio: "" };
    const selectedDir: Record<"video" | "audio", string> = { video: "", audio: "" };
    folder.addEventListener("change", () => {
      const kind = choice.kind;
      if (folder.value !== CHOOSE_FOLDER) {
        selectedDir[kind] = folder.value;
        folder.title = folder.selectedOptions[0]?.title ?? "";
        return;
      }
      openFolderDialog(text("dl.chooseFolder")).then(
        (path) => {
          if (path) chosenDir[kind] = selectedDir[kind] = path;
          refresh();
        },
        () => refresh(),
      );
    });
    const containerSelect = el("select", { attrs: { "data-id": "dl-container" } });
    for (const c of VIDEO_CONTAINERS) containerSelect.appendChild(el("option", { text: c.toUpperCase(), attrs: { value: c } }));
    containerSelect.addEventListener("change", () => {
      choice.container = containerSelect.value;
      refresh();
    });

    const selectedSize = (): number => {
      if (choice.kind === "video") {
        const rowFor = videoRows(a.formats, a.audios, choice.container).find((r) => r.height === choice.height);
        return rowFor?.size ?? 0;
      }
      return audioRows(a.audios, duration).find((r) => r.format === choice.audioFormat)?.size ?? 0;
    };

    function refresh(): void {
      const locale = numberLocale();
      const rows: HTMLElement[] = [];
      if (choice.kind === "video") {
        if (playlist) {
          if (choice.height === null) choice.height = 1080;
          for (const h of PLAYLIST_HEIGHTS) rows.push(row(choice.height === h, [`${h}p`, "", "", "—"], () => pick(h), `${h}`));
        } else {
          const video = videoRows(a.formats, a.audios, choice.container);
          choice.height = keptHeight(video, choice.height);
          if (video.length === 0) rows.push(row(true, [text("dl.best"), "", "", "—"], () => {}, "best"));
          for (const r of video) {
            const codec = r.flags.length > 0 ? `${r.codec} · ${r.flags.join(" ")}` : r.codec;
            rows.push(row(choice.height === r.height, [`${r.height}p`, codec, r.fps ? String(r.fps) : "", formatSize(r.size, locale)],
              () => pick(r.height), `${r.height}`));
          }
        }
      } else {
        for (const r of audioRows(a.audios, duration)) {
          rows.push(row(choice.audioFormat === r.format,
            [r.label, playlist ? "" : r.bitrate, "", playlist ? "" : formatSize(r.size, locale)],
            () => { choice.audioFormat = r.format; refresh(); }, r.format));
        }
      }
      replaceChildren(table, ...rows);
      containerSelect.hidden = choice.kind !== "video";
      for (const b of segments?.querySelectorAll<HTMLElement>("[data-kind]") ?? []) b.classList.toggle("selected", b.dataset.kind === choice.kind);
      const library = choice.kind === "audio" ? `${text("dl.library")} – ` : "";
      const defaultDir = choice.kind === "audio" ? dirs.audio : dirs.video;
      const chosen = chosenDir[choice.kind];
      replaceChildren(folder,
        el("option", { text: library + shownFolder(defaultDir, Math.max(12, FOLDER_CHARS - library.length)), attrs: { value: "", title: defaultDir } }),
        chosen ? el("option", { text: shownFolder(chosen, FOLDER_CHARS), attrs: { value: chosen, title: chosen } }) : null,
        el("option", { text: textKey("dl.chooseFolder"), attrs: { value: CHOOSE_FOLDER } }));
      folder.value = selectedDir[choice.kind];
      folder.title = selectedDir[choice.kind] || defaultDir;
      if (playlist) setText(estimate, text("dl.playlistTitle", a.entries.length));
      else {
        let size = selectedSize();
        const clipped = choice.clip && duration > 0;
        if (clipped) size = (size * Math.max(0, choice.clipEnd - choice.clipStart)) / duration;
        setText(estimate, size > 0 ? `${text("dl.estimated", formatSize(size, locale))}${clipped ? ` ${text("dl.estimatedClip")}` : ""}` : "");
      }
    }
    function pick(height: number): void {
      choice.height = height;
      refresh();
    }

    const segments = a.audioOnly ? null : el("div", { className: "segmented", attrs: { role: "tablist" } },
      ...(["video", "audio"] as const).map((kind) => {
        const b = el("button", { className: "segment", text: textKey(kind === "video" ? "dl.video" : "dl.audioOnly"), attrs: { type: "button", "data-kind": kind } });
        b.addEventListener("click", () => {
          choice.kind = kind;
          refresh();
        });
        return b;
      }));

    const left: HTMLElement[] = [];
    if (a.thumbnail) {
      const img = el("img", { className: "dl-thumb", attrs: { alt: "", referrerpolicy: "no-referrer", src: a.thumbnail } });
      img.addEventListener("error", () => img.remove());
      left.push(img);
    }
    left.push(el("h2", { className: "sheet-title", text: a.title }));
    const meta = () => (playlist
      ? [a.channel, text("dl.playlistTitle", a.entries.length)]
      : [a.channel, duration > 0 ? formatDuration(duration) : "", uploadDateText(a.uploadDate)]).filter(Boolean).join(" · ");
    left.push(el("p", { className: "dl-meta", text: liveText(meta) }));
    if (playlist) {
      left.push(el("ol", { className: "dl-entries" }, ...a.entries.slice(0, 200).map((e) =>
        el("li", {}, el("span", { text: e.title }), el("span", { className: "dl-entry-duration", text: formatDuration(e.duration) })))));
    } else if (duration > 1) {
      const box = el("input", { attrs: { type: "checkbox", "data-id": "dl-clip" } });
      const start = el("input", { className: "input", attrs: { type: "text", "data-id": "dl-clip-start", value: formatClipField(0) } });
      const end = el("input", { className: "input", attrs: { type: "text", "data-id": "dl-clip-end", value: formatClipField(choice.clipEnd) } });
      const enable = () => { start.disabled = end.disabled = !choice.clip; };
      box.addEventListener("change", () => { choice.clip = box.checked; enable(); refresh(); });
      const read = () => {
        const s = parseClipField(start.value);
        const e = parseClipField(end.value);
        if (s !== null) choice.clipStart = Math.max(0, Math.min(s, choice.clipEnd - 1));
        if (e !== null) choice.clipEnd = Math.min(duration, Math.max(e, choice.clipStart + 1));
        start.value = formatClipField(choice.clipStart);
        end.value = formatClipField(choice.clipEnd);
        refresh();
      };
      start.addEventListener("change", read);
      end.addEventListener("change", read);
      enable();
      left.push(el("div", { className: "dl-clip" }, el("label", {}, box, text("dl.clipOnly")), start, end));
    }

    const queue = el("button", { className: "button primary", text: textKey("dl.toQueue"), attrs: { type: "button", "data-id": "dl-to-queue" } });
    queue.addEventListener("click", () => {
      const items = playlist
        ? a.entries.map((e) => ({
            url: e.url, kind: choice.kind, format: choice.kind === "video" ? choice.container : choice.audioFormat, saveDir: selectedDir[choice.kind],
            title: e.title, channel: e.channel, duration: e.duration ?? 0, thumbnail: e.thumbnail,
            quality: choice.kind === "video" ? `${choice.height ?? 1080}p` : "Audio",
            height: choice.kind === "video" ? (choice.height ?? 1080) : 0, playlist: true,
          }))
        : [(() => {
            const video = videoRows(a.formats, a.audios, choice.container).find((r) => r.height === choice.height);
            const clip = choice.clip && choice.clipEnd > choice.clipStart;
            return {
              url: a.url, kind: choice.kind, format: choice.kind === "video" ? choice.container : choice.audioFormat, saveDir: selectedDir[choice.kind],
              title: a.title, channel: a.channel, duration, thumbnail: a.thumbnail,
              quality: choice.kind === "audio" ? "Audio" : choice.height ? `${choice.height}p` : "",
              height: choice.kind === "video" ? (choice.height ?? 0) : 0,
              uploadDate: a.uploadDate, formatId: choice.kind === "video" ? (video?.formatId ?? "") : "",
              size: Math.round(selectedSize()), clipStart: clip ? choice.clipStart : null, clipEnd: clip ? choice.clipEnd : null,
            };
          })()];
      close();
      api.dlAdd(items).then(
        (added) => {
          if (added > 1) showToast(textKey("dl.addedCount", added));
          else if (added === 0) showToast(textKey("dl.unsupportedLink"), { iconName: "exclamationmark.triangle.fill" });
          onQueued();
        },
        (err) => showToast(siteErrorText(err), { iconName: "exclamationmark.triangle.fill" }),
      );
    });

    refresh();
    // Sizes and the estimate in the new number format after a change of language, while the sheet is open.
    const stopFollowing = onLanguageChange(() => (table.isConnected ? refresh() : stopFollowing()));
    const right = el("div", { className: "dl-options-right" },
      segments,
      el("table", { className: "dl-quality-table" }, table),
      containerSelect,
      el("label", { className: "dl-folder" }, text("dl.saveIn"), folder),
      playlist ? el("p", { className: "dl-hint", text: textKey("dl.playlistHint") }) : null,
      estimate,
      el("div", { className: "sheet-actions" },
        el("button", { className: "button", text: textKey("dl.cancel"), attrs: { type: "button" }, on: { click: close } }), queue));
    return [el("div", { className: "dl-options-left" }, ...left), right];
  }
}
