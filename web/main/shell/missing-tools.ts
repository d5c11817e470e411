// The screen shown once at start when ffmpeg or yt-dlp is missing. The application behind it
// is inert until the user continues or both tools are found.
import { appInfo } from "../../shared/api";
import { el } from "../../shared/dom";
import { textKey } from "../../shared/texts";
import type { AppInfo } from "../../shared/types";
import { icon } from "../../shared/ui/icons";

/** Whether the screen is needed: a failed app_info counts as both tools present. */
export function toolsMissing(info: Pick<AppInfo, "hasFfmpeg" | "hasYtdlp"> | null): boolean {
  return !!info && (info.hasFfmpeg === false || info.hasYtdlp === false);
}

function toolRow(name: string, descriptionKey: string, found: boolean): HTMLElement {
  return el(
    "div",
    { className: `tool-row ${found ? "found" : "missing"}`, attrs: { "data-tool": name } },
    el("div", { className: "tool-text" }, el("div", { className: "tool-name", text: name }), el("div", { className: "tool-desc", text: textKey(descriptionKey) })),
    el(
      "div",
      { className: "tool-state" },
      icon(found ? "checkmark.circle.fill" : "exclamationmark.triangle.fill", 16),
      found ? el("span", { text: textKey("depsFound") }) : null,
    ),
  );
}

/** Shows the screen in `overlay`; `mount` runs once, on continue or when both tools appear. */
export function showMissingTools(overlay: HTMLElement, first: AppInfo, mount: () => void, readInfo = appInfo<AppInfo>): HTMLElement {
  let info = first;
  const card = el("div", { className: "tools-card" });
  const spinner = el("span", { className: "spinner", attrs: { hidden: "" } });
  const again = el("button", { className: "button", text: textKey("depsCheckAgain"), attrs: { type: "button", "data-id": "deps-check-again" } });
  const proceed = el("button", { className: "button primary", text: textKey("depsContinueAnyway"), attrs: { type: "button", "data-id": "deps-continue" } });
  const screen = el(
    "div",
    { className: "missing-tools", attrs: { id: "missing-tools", role: "dialog", "aria-modal": "true" } },
    el("h1", { className: "missing-title", text: textKey("depsMissingTitle") }),
    el("p", { className: "missing-subtitle", text: textKey("depsMissingSubtitle") }),
    card,
    el("p", { className: "missing-hint", text: textKey("depsCopyBinaries") }),
    el("div", { className: "missing-actions" }, spinner, again, proceed),
  );
  const fill = () => card.replaceChildren(toolRow("ffmpeg", "depsFFmpegDesc", info.hasFfmpeg), toolRow("yt-dlp", "depsYtdlpDesc", info.hasYtdlp));
  fill();
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    screen.removeEventListener("keydown", keepInside);
    window.removeEventListener("keydown", stopOutside, true);
    screen.remove();
    mount();
  };
  // Keys inside the screen stay there; keys elsewhere never reach a shortcut, unless a
  // dialog or menu is open above it.
  const keepInside = (event: KeyboardEvent) => event.stopPropagation();
  const stopOutside = (event: KeyboardEvent) => {
    if (done || screen.contains(event.target as Node)) return;
    if (document.querySelector(".scrim, .menu")) return;
    event.stopPropagation();
  };
  screen.addEventListener("keydown", keepInside);
  window.addEventListener("keydown", stopOutside, true);
  again.addEventListener("click", () => {
    spinner.hidden = false;
    again.disabled = true;
    readInfo().then(
      (next) => {
        info = next;
        fill();
        if (next.hasFfmpeg && next.hasYtdlp) finish();
      },
      () => {},
    ).finally(() => {
      spinner.hidden = true;
      again.disabled = false;
    });
  });
  proceed.addEventListener("click", finish);
  overlay.appendChild(screen);
  return screen;
}
