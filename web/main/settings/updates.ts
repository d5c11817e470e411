// The update check at start and on request, the banner over the main window and the updates
// section of the settings.
import * as api from "../../shared/api";
import type { AppStore } from "../../shared/app-store";
import { listenEvent } from "../../shared/bridge";
import { el } from "../../shared/dom";
import { openUrl } from "../../shared/facilities";
import { currentLanguage, liveText, text, textKey } from "../../shared/texts";
import type { AppInfo } from "../../shared/types";
import { icon } from "../../shared/ui/icons";
import { confirmDialog, openSheet } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import { registerSettingsSection } from "./settings-view";
import { failureTextKey, isBusy, isManualDownloadAddress, notesFor, notesScroll, type UpdateInfo, type UpdatePhase } from "./update-rules";

interface CheckAnswer {
  status?: string;
  info?: UpdateInfo;
}

const state = {
  available: null as UpdateInfo | null,
  checking: false,
  lastCheckUpToDate: false,
  lastCheckFailed: false,
  /** This build names no update host: nothing was asked, so it is neither up to date nor failed. */
  notConfigured: false,
  dismissedVersion: null as string | null,
  canInstallInPlace: false,
  phase: { phase: "idle" } as UpdatePhase,
};

let store: AppStore | null = null;
let banner: HTMLElement | null = null;
let bannerKey = "";

function bannerWanted(): boolean {
  return state.available !== null && state.available.version !== state.dismissedVersion;
}

function refresh(): void {
  if (store) {
    store.update = state.available ? { version: state.available.version } : null;
    store.emit();
  }
  renderBanner();
}

export async function checkForUpdate(manual: boolean): Promise<void> {
  state.checking = true;
  if (manual) {
    state.lastCheckUpToDate = false;
    state.lastCheckFailed = false;
    state.dismissedVersion = null;
  }
  refresh();
  let answer: CheckAnswer;
  try {
    answer = (await api.updateCheck<CheckAnswer>()) ?? {};
  } catch {
    answer = { status: "failed" };
  }
  state.checking = false;
  state.notConfigured = answer.status === "notConfigured";
  if (state.notConfigured) {
    state.available = null;
  } else if (answer.status === "failed" || (answer.status !== "available" && answer.status !== "upToDate")) {
    if (manual) state.lastCheckFailed = true;
  } else if (answer.status === "available" && answer.info) {
    state.available = answer.info;
  } else {
    state.available = null;
    if (manual) state.lastCheckUpToDate = true;
  }
  refresh();
  // A manual check whose result the settings cannot show is reported here.
  if (!manual || document.querySelector('[data-section="updates"]')) return;
  if (state.notConfigured) showToast(textKey("updateNotConfigured"));
  else if (state.lastCheckUpToDate) showToast(textKey("updateUpToDate"));
  else if (state.lastCheckFailed) {
    openSheet((close) => {
      const ok = el("button", { className: "button primary", text: textKey("ok"), attrs: { type: "button", "data-id": "ok" }, on: { click: close } });
      setTimeout(() => ok.focus(), 30);
      return [el("h2", { className: "sheet-title", text: textKey("settingsCheckUpdates") }), el("p", { className: "sheet-message", text: textKey("updateCheckFailed") }), el("div", { className: "sheet-actions" }, ok)];
    }, false, "update-failed");
  }
}

export function undismissUpdate(): void {
  state.dismissedVersion = null;
  refresh();
}

function later(): void {
  if (isBusy(state.phase)) return;
  state.phase = { phase: "idle" };
  state.dismissedVersion = state.available?.version ?? null;
  refresh();
}

function manualDownload(): void {
  const url = state.available?.url ?? "";
  if (isManualDownloadAddress(url)) void openUrl(url).catch(() => {});
  later();
}

async function install(): Promise<void> {
  const info = state.available;
  if (!info || isBusy(state.phase)) return;
  if (!state.canInstallInPlace) {
    state.phase = { phase: "failed", error: "notWritable" };
    refresh();
    return;
  }
  const sessions = await api.recordingSessions<unknown>().catch(() => []);
  const recorder = await api.recorderState<{ isRecording?: boolean }>().catch(() => ({ isRecording: false }));
  const go = () => {
    if (isBusy(state.phase)) return;
    state.phase = { phase: "downloading", fraction: 0 };
    refresh();
    api.updateInstall(info).then(
      () => {},
      (err: unknown) => {
        if (err === "busy" || (err instanceof Error && err.message === "busy")) return;
        const word = typeof err === "string" ? err : err instanceof Error ? err.message : "download";
        state.phase = { phase: "failed", error: word };
        refresh();
      },
    );
  };
  if ((Array.isArray(sessions) && sessions.length > 0) || recorder?.isRecording) {
    confirmDialog({ title: textKey("update.recordingsTitle"), message: text("update.recordingsText"), confirmLabel: text("update.recordingsConfirm"), destructive: true, onConfirm: go });
  } else {
    go();
  }
}

function actionButton(label: string, id: string, action: () => void, primary = false): HTMLButtonElement {
  return el("button", { className: primary ? "button primary" : "button", text: label, attrs: { type: "button", "data-id": id }, on: { click: action } });
}

function bannerActions(): HTMLElement {
  const phase = state.phase;
  const box = el("div", { className: "update-actions" });
  if (phase.phase === "idle") {
    box.append(
      state.canInstallInPlace ? actionButton(text("update.installNow"), "update-install", () => void install(), true) : actionButton(text("updateDownload"), "update-download", manualDownload, true),
      actionButton(text("updateLater"), "update-later", later),
    );
  } else if (phase.phase === "downloading") {
    const bar = el("div", { className: "update-progress-bar" });
    bar.style.width = `${(Math.round(phase.fraction * 1000) / 10).toFixed(1)}%`;
    box.append(el("span", { text: textKey("update.downloading") }), el("div", { className: "update-progress" }, bar));
  } else if (phase.phase === "verifying" || phase.phase === "installing") {
    box.append(el("span", { className: "spinner" }), el("span", { text: textKey(phase.phase === "verifying" ? "update.verifying" : "update.installing") }));
  } else {
    box.append(el("span", { className: "update-failure", text: textKey(failureTextKey(phase.error)) }));
    if (state.canInstallInPlace) box.append(actionButton(text("update.retry"), "update-retry", () => { state.phase = { phase: "idle" }; void install(); }));
    box.append(actionButton(text("update.manualDownload"), "update-manual", manualDownload, true), actionButton(text("updateLater"), "update-later", later));
  }
  return box;
}

function renderBanner(): void {
  if (!bannerWanted()) {
    banner?.remove();
    banner = null;
    bannerKey = "";
    return;
  }
  const info = state.available!;
  const failure = state.phase.phase === "failed" ? state.phase.error : "";
  const key = JSON.stringify([info.version, state.phase.phase, failure, currentLanguage(), state.canInstallInPlace, info.url]);
  if (banner && key === bannerKey) return;
  const first = banner === null;
  bannerKey = key;
  const notes = notesFor(info, currentLanguage());
  const next = el(
    "div",
    { className: first ? "update-banner entering" : "update-banner", attrs: { id: "update-banner", role: "status" } },
    icon("arrow.up.circle.fill", 20),
    el("div", { className: "update-body" },
      el("strong", { text: liveText(() => text("updateAvailableTitle").replace("{version}", info.version)) }),
      notes ? el("p", { className: notesScroll(notes) ? "update-notes scroll" : "update-notes", text: notes }) : null,
      bannerActions()),
  );
  if (banner) banner.replaceWith(next);
  else document.body.appendChild(next);
  banner = next;
}

function updatesSection(): HTMLElement {
  const info = store?.info as AppInfo | null | undefined;
  const check = actionButton(text("settingsCheckUpdates"), "check-updates", () => void checkForUpdate(true));
  check.disabled = state.checking;
  const rows: (HTMLElement | null)[] = [el("div", { className: "settings-row" }, check, state.checking ? el("span", { className: "spinner" }) : null)];
  if (state.available) {
    const version = state.available.version;
    rows.push(
      state.canInstallInPlace
        ? (() => {
            const b = actionButton(`${text("update.installNow")} · ${version}`, "settings-update-install", () => { undismissUpdate(); void install(); }, true);
            b.disabled = isBusy(state.phase);
            return b;
          })()
        : actionButton(`${text("updateDownload")} · ${version}`, "settings-update-download", () => {
            if (isManualDownloadAddress(state.available?.url ?? "")) void openUrl(state.available!.url).catch(() => {});
          }),
    );
  } else if (state.notConfigured) {
    rows.push(el("p", { className: "settings-footnote", text: textKey("updateNotConfigured"), attrs: { "data-id": "update-note" } }));
  } else if (state.lastCheckUpToDate) {
    rows.push(el("p", { className: "settings-footnote", text: textKey("updateUpToDate"), attrs: { "data-id": "update-note" } }));
  } else if (state.lastCheckFailed) {
    rows.push(el("p", { className: "settings-footnote error", text: textKey("updateCheckFailed"), attrs: { "data-id": "update-note" } }));
  }
  const mark = (present: boolean | undefined) => (present ? "✓" : "✗");
  rows.push(
    el("div", { className: "settings-row" }, el("span", { text: textKey("settingsVersion") }), el("span", { text: info?.version ?? "–", attrs: { "data-id": "app-version" } })),
    el("div", { className: "settings-row" }, el("span", { text: "yt-dlp / ffmpeg" }), el("span", { text: `yt-dlp: ${mark(info?.hasYtdlp)} · ffmpeg: ${mark(info?.hasFfmpeg)}` })),
  );
  return el("section", { className: "settings-group", attrs: { "data-section": "updates" } }, el("h2", { className: "settings-heading", text: "Updates" }), ...rows);
}

/** Once, when the main window's modules start. */
export function startUpdates(appStore: AppStore): void {
  store = appStore;
  registerSettingsSection({ tab: "recordings", order: 100, render: updatesSection, replaces: "version" });
  void listenEvent<UpdatePhase>("update-phase", (next) => {
    if (!next || typeof next !== "object") return;
    if (state.phase.phase === "downloading" && next.phase === "downloading") {
      state.phase = next;
      const width = `${(Math.round(next.fraction * 1000) / 10).toFixed(1)}%`;
      document.querySelectorAll<HTMLElement>(".update-progress-bar").forEach((bar) => (bar.style.width = width));
      return;
    }
    state.phase = next;
    refresh();
  });
  void (async () => {
    state.canInstallInPlace = (await api.updateCanInstallInPlace().catch(() => false)) === true;
    await checkForUpdate(false);
  })();
}
