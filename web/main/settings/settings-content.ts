// The settings view's own tabs (recordings, engine, appearance) and the sections of the
// laptop lid, the configuration backup and usage statistics. Every change of the settings
// goes through one queue, so two quick changes never overwrite each other.
import * as api from "../../shared/api";
import type { AppStore } from "../../shared/app-store";
import { el, type TextValue } from "../../shared/dom";
import { errorText } from "../../shared/errors";
import { openDialog, openFolderDialog, saveDialog, setWebviewZoom } from "../../shared/facilities";
import { readStored, writeStored } from "../../shared/storage";
import { listenEvent } from "../../shared/bridge";
import { formatDate, formatNumber, liveText, pluralText, text, textKey } from "../../shared/texts";
import type { Settings } from "../../shared/types";
import { switchControl } from "../../shared/ui/controls";
import { applyTheme, accent, setAccent, setTablePrefs, tablePrefs, theme, uiScale } from "../../shared/ui/prefs";
import { confirmDialog, openSheet } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import { recentStations } from "../player/recent-stations";
import { completeOptions, DEFAULT_OPTIONS, type EngineOptions as EngineSettings } from "../recording/rules";
import {
  BACKUP_PARTS,
  type BackupPart,
  backupFileName,
  backupPrefs,
  ChangeQueue,
  clampLead,
  minDurationChoices,
  minDurationLabel,
  patternExample,
  patternValue,
  shortenedPath,
} from "./rules";
import { registerSettingsSection, setSettingsTabContent } from "./settings-view";

interface FullSettings extends Settings {
  radioSaveDir?: string | null;
  namePattern?: string | null;
  folderPattern?: string | null;
  engine?: EngineSettings;
  engineStations?: Record<string, EngineSettings>;
  lidEnabled?: boolean;
  telemetryEnabled?: boolean | null;
}

interface LidStatus {
  available: boolean;
  managed: boolean;
  enabled: boolean;
  active: boolean;
  modernStandby: boolean;
  error: string | null;
}

const changes = new ChangeQueue();
let store: AppStore | null = null;
let lid: LidStatus | null = null;

function settings(): FullSettings {
  return (store?.settings ?? {}) as FullSettings;
}

function engine(): EngineSettings {
  return completeOptions(settings().engine);
}

async function reloadSettings(): Promise<void> {
  await store?.loadSettings().catch(() => {});
}

/** Reads the settings afresh, applies `change` and stores them; the store then reloads. */
export function updateSettings(change: (value: FullSettings) => void): Promise<void> {
  return changes
    .run(async () => {
      const current = await api.getSettings<FullSettings>();
      change(current);
      await api.setSettings(current);
    })
    .catch((err: unknown) => console.error("settings not saved", err))
    .finally(() => void reloadSettings());
}

function group(section: string, ...children: (Node | null)[]): HTMLElement {
  return el("section", { className: "settings-group", attrs: { "data-section": section } }, ...children);
}

function heading(key: string): HTMLElement {
  return el("h2", { className: "settings-heading", text: textKey(key) });
}

function footnote(content: string, className = ""): HTMLElement {
  return el("p", { className: `settings-footnote ${className}`.trim(), text: content });
}

function row(label: string, ...controls: (Node | null)[]): HTMLElement {
  return el("div", { className: "settings-row" }, el("span", { className: "settings-label", text: label }), el("div", { className: "settings-controls" }, ...controls));
}

function button(label: TextValue, id: string, onClick: () => void, className = "button"): HTMLButtonElement {
  return el("button", { className, text: label, attrs: { type: "button", "data-id": id }, on: { click: onClick } });
}

function namedSwitch(on: boolean, id: string, label: string, change: (value: boolean) => void): HTMLButtonElement {
  const control = switchControl(on, change, label);
  control.setAttribute("data-id", id);
  return control;
}

function select(id: string, options: [string, string][], current: string, change: (value: string) => void): HTMLSelectElement {
  const box = el("select", { className: "select", attrs: { "data-id": id }, on: { change: () => change(box.value) } });
  for (const [value, label] of options) {
    const option = el("option", { text: label, attrs: { value } });
    if (value === current) option.selected = true;
    box.appendChild(option);
  }
  return box;
}

function segmented<T extends string>(id: string, options: [T, string][], current: T, change: (value: T) => void): HTMLElement {
  const box = el("div", { className: "segmented", attrs: { role: "radiogroup", "data-id": id } });
  for (const [value, label] of options) {
    const on = value === current;
    box.appendChild(
      el("button", {
        className: on ? "segment selected" : "segment",
        text: label,
        attrs: { type: "button", role: "radio", "aria-checked": String(on), "data-value": value },
        on: { click: () => change(value) },
      }),
    );
  }
  return box;
}

// --- recordings tab ---

function recordingsTab(): HTMLElement[] {
  const s = settings();
  const info = store?.info;
  const folder = s.radioSaveDir ?? info?.radioDir ?? info?.defaultRadioDir ?? "";
  const location = el("span", { className: "settings-path", text: shortenedPath(folder), attrs: { title: folder, "data-id": "save-location" } });
  const chooseFolder = async () => {
    const chosen = await openFolderDialog(text("settingsSelectMessage"), s.radioSaveDir ?? info?.radioDir).catch(() => null);
    if (chosen) await updateSettings((v) => void (v.radioSaveDir = chosen));
  };
  const saveGroup = group(
    "recordings",
    heading("settingsSectionRecordings"),
    row(
      text("settingsSaveLocation"),
      location,
      button(text("settingsChange"), "save-location-change", () => void chooseFolder()),
      s.radioSaveDir ? button(text("settingsDefault"), "save-location-default", () => void updateSettings((v) => void (v.radioSaveDir = null))) : null,
      button(text("settingsShowInFinder"), "save-location-show", () => void api.revealInExplorer(folder).catch(() => {})),
    ),
  );

  const example = el("span", { attrs: { "data-id": "pattern-example" } });
  const name = el("input", { className: "input", attrs: { type: "text", placeholder: "%streamtitle%", "data-keep": "namePattern", "data-id": "name-pattern" } });
  const folderField = el("input", { className: "input", attrs: { type: "text", placeholder: "–", "data-keep": "folderPattern", "data-id": "folder-pattern" } });
  name.value = s.namePattern ?? "";
  folderField.value = s.folderPattern ?? "";
  const showExample = () => {
    example.textContent = `${text("settingsPatternExample")}: ${patternExample(name.value.trim(), folderField.value.trim(), new Date())}`;
  };
  showExample();
  name.addEventListener("input", showExample);
  folderField.addEventListener("input", showExample);
  name.addEventListener("change", () => void updateSettings((v) => void (v.namePattern = patternValue(name.value))));
  folderField.addEventListener("change", () => void updateSettings((v) => void (v.folderPattern = patternValue(folderField.value))));
  const patterns = group(
    "patterns",
    row(text("settingsNamePattern"), name),
    row(text("settingsFolderPattern"), folderField),
    el("p", { className: "settings-example" }, example),
    footnote(text("settingsPatternHint")),
  );
  return [saveGroup, patterns];
}

// --- engine tab ---

function leadField(keep: "leadIn" | "leadOut", value: number, store: (v: number) => (s: FullSettings) => void): HTMLElement {
  const field = el("input", { className: "input number", attrs: { type: "number", min: "0", max: "30", "data-keep": keep, "data-id": keep } });
  field.value = String(value);
  field.addEventListener("change", () => {
    const next = clampLead(field.value);
    field.value = String(next);
    void updateSettings(store(next));
  });
  return el("span", { className: "settings-number" }, field, el("span", { className: "unit", text: "s" }));
}

function setEngine(patch: Partial<EngineSettings>): (s: FullSettings) => void {
  return (s) => {
    s.engine = { ...completeOptions(s.engine), ...patch };
  };
}

function engineTab(): HTMLElement[] {
  const e = engine();
  const durations = minDurationChoices(e.minDurationSec).map((n) => [String(n), minDurationLabel(n)] as [string, string]);
  const options = group(
    "engine",
    row(
      text("radio.engine.mode"),
      select("engine-mode", [["split", text("radio.engine.modeSplit")], ["continuous", text("radio.engine.modeContinuous")]], e.continuous ? "continuous" : "split", (v) =>
        void updateSettings(setEngine({ continuous: v === "continuous" })),
      ),
    ),
    footnote(text("radio.engine.modeGlobalHint")),
    row(text("engineLeadIn"), leadField("leadIn", e.leadInSec, (n) => setEngine({ leadInSec: n }))),
    footnote(text("engineLeadInHint")),
    row(text("engineLeadOut"), leadField("leadOut", e.leadOutSec, (n) => setEngine({ leadOutSec: n }))),
    footnote(text("engineLeadOutHint")),
    row(text("settingsMinDuration"), select("min-duration", durations, String(e.minDurationSec), (v) => void updateSettings(setEngine({ minDurationSec: Number(v) })))),
    footnote(text("settingsMinDurationHint")),
    row(text("engineSkipJingles"), namedSwitch(e.skipJingles, "skip-jingles", text("engineSkipJingles"), (v) => void updateSettings(setEngine({ skipJingles: v })))),
    footnote(text("engineSkipJinglesHint")),
    row(
      text("engineQuality"),
      select("quality", [["normal", text("engineQualityNormal")], ["lossless", text("engineQualityLossless")]], e.lossless ? "lossless" : "normal", (v) =>
        void updateSettings(setEngine({ lossless: v === "lossless" })),
      ),
    ),
    footnote(text("engineQualityHint")),
    row(text("radio.engine.bbcTitles"), namedSwitch(e.bbcTitles === true, "bbc-titles", text("radio.engine.bbcTitles"), (v) => void updateSettings(setEngine({ bbcTitles: v })))),
    footnote(text("radio.engine.bbcTitlesHint")),
    footnote(text("engineIntro")),
  );
  const reset = () => {
    const own = Object.keys(settings().engineStations ?? {}).length;
    const apply = () =>
      void updateSettings((s) => {
        s.engine = { ...DEFAULT_OPTIONS, ignoreTitles: [] };
        s.engineStations = {};
      });
    // Dropping every station's own options is asked for first.
    if (own === 0) apply();
    else confirmDialog({ title: textKey("engineResetGlobal"), message: pluralText("engineResetConfirm", own), confirmLabel: text("engineResetGlobal"), destructive: true, onConfirm: apply });
  };
  return [options, group("engine-reset", button(text("engineResetGlobal"), "engine-reset", reset))];
}

// --- appearance tab ---

const SCALES = [0.8, 0.85, 0.9, 1];

function appearanceTab(rerender: () => void): HTMLElement[] {
  const table = tablePrefs();
  const scale = uiScale();
  const rowHeight = el("input", { className: "range", attrs: { type: "range", min: "10", max: "56", step: "1", "data-id": "row-height" } });
  rowHeight.value = String(table.rowHeight);
  const rowValue = el("span", { text: `${table.rowHeight} px` });
  rowHeight.addEventListener("input", () => {
    rowValue.textContent = `${rowHeight.value} px`;
    setTablePrefs({ rowHeight: Number(rowHeight.value) });
  });
  const look = group(
    "appearance",
    row(
      text("settingsAppearance"),
      segmented("theme", [["dark", text("settingsAppearanceDark")], ["light", text("settingsAppearanceLight")]], theme(), (v) => {
        writeStored("wc.theme", v);
        applyTheme();
        rerender();
      }),
    ),
    row(
      text("settingsAccent"),
      segmented("accent", [["red", text("settingsAccentRed")], ["gold", text("settingsAccentGold")]], accent(), (v) => {
        setAccent(v);
        rerender();
      }),
    ),
    row(
      text("settingsUiScale"),
      segmented(
        "ui-scale",
        SCALES.map((n) => [String(n), `${Math.round(n * 100)} %`] as [string, string]),
        String(SCALES.find((n) => Math.abs(n - scale) < 0.001) ?? ""),
        (v) => {
          writeStored("wc.uiScale", v);
          void setWebviewZoom(Number(v)).catch(() => {});
          rerender();
        },
      ),
    ),
  );
  const tables = group(
    "table",
    heading("settingsAppearanceTableHeader"),
    row(text("settingsShowArtwork"), namedSwitch(table.showArtwork, "show-artwork", text("settingsShowArtwork"), (v) => setTablePrefs({ showArtwork: v }))),
    row(text("settingsShowSubtitle"), namedSwitch(table.showSubtitle, "show-subtitle", text("settingsShowSubtitle"), (v) => setTablePrefs({ showSubtitle: v }))),
    row(text("settingsZebra"), namedSwitch(table.zebra, "zebra", text("settingsZebra"), (v) => setTablePrefs({ zebra: v }))),
    row(text("settingsRowHeight"), rowHeight, rowValue),
    footnote(text("settingsAppearanceHint")),
  );
  return [look, tables];
}

// --- sections ---

function lidSection(): HTMLElement | null {
  if (!lid?.available) return null;
  const status = lid;
  const toggle = namedSwitch(status.enabled, "lid-toggle", text("lid.toggle"), (v) => void setLid(v));
  if (status.managed) {
    toggle.disabled = true;
    toggle.classList.add("locked");
  }
  const notes: HTMLElement[] = [];
  if (status.managed) notes.push(footnote(text("win.lid.managed")));
  else if (status.error) notes.push(footnote(text("lid.failed"), "error"));
  else if (status.enabled) notes.push(status.active ? footnote(text("lid.statusOn"), "on") : footnote(text("lid.statusReady")));
  notes.push(footnote(text("lid.explain")));
  if (settings().keepRunning !== true) notes.push(footnote(text("win.lid.background", text("menubar.keepRunning"), text("settingsTabAppearance"))));
  if (status.modernStandby) notes.push(footnote(text("win.lid.modernStandby")));
  notes.push(footnote(text("lid.warning")));
  return group("lid", heading("lid.section"), row(text("lid.toggle"), toggle), ...notes);
}

async function setLid(enabled: boolean): Promise<void> {
  try {
    lid = await api.lidSetEnabled<LidStatus>(enabled);
  } catch {
    // the status stays as it was
  }
  await reloadSettings();
}

function telemetrySection(): HTMLElement {
  const on = settings().telemetryEnabled !== false;
  return group(
    "telemetry",
    heading("telemetry.header"),
    row(
      text("telemetry.toggle"),
      namedSwitch(on, "telemetry-toggle", text("telemetry.toggle"), (v) => void api.telemetrySetEnabled(v).catch(() => {}).finally(() => void reloadSettings())),
    ),
    footnote(text("telemetry.footnote")),
  );
}

const BACKUP_FILTER = [{ name: "Wavecask Studio Backup", extensions: ["wcbackup", "json"] }];

function partChecks(available: (part: BackupPart) => boolean, label: (part: BackupPart) => TextValue): { list: HTMLElement; chosen: () => BackupPart[] } {
  const boxes = new Map<BackupPart, HTMLInputElement>();
  const list = el("div", { className: "backup-parts" });
  for (const part of BACKUP_PARTS) {
    const box = el("input", { attrs: { type: "checkbox", "data-part": part } });
    box.checked = available(part);
    box.disabled = !available(part);
    boxes.set(part, box);
    list.appendChild(el("label", { className: "backup-part" }, box, el("span", { text: label(part) })));
  }
  return { list, chosen: () => BACKUP_PARTS.filter((p) => boxes.get(p)?.checked) };
}

function frontendShare(): { recentStations: unknown; prefs: Record<string, string> } {
  const entries: [string, string][] = [];
  for (let i = 0; i < localStorage.length; i += 1) {
    const key = localStorage.key(i);
    const value = key === null ? null : readStored(key);
    if (key !== null && value !== null) entries.push([key, value]);
  }
  return { recentStations: recentStations.list(), prefs: backupPrefs(entries) };
}

function startExport(): void {
  const checks = partChecks(() => true, (p) => textKey(`wc16.part.${p}`));
  openSheet(
    (close) => [
      el("h2", { className: "sheet-title", text: textKey("wc16.exportTitle") }),
      el("p", { className: "sheet-message", text: textKey("wc16.exportHint") }),
      checks.list,
      el(
        "div",
        { className: "sheet-actions" },
        button(textKey("wc16.cancel"), "cancel", close),
        button(
          textKey("wc16.exportButton"),
          "export-confirm",
          () => {
            const parts = checks.chosen();
            if (parts.length === 0) return;
            void (async () => {
              const path = await saveDialog({ defaultPath: backupFileName(new Date()), filters: BACKUP_FILTER }).catch(() => null);
              if (!path) return;
              close();
              try {
                await api.configExport(path, parts, frontendShare());
                showToast(textKey("wc16.exported"));
              } catch (err) {
                showToast(textKey("wc16.exportFailed", errorText(err)), { iconName: "exclamationmark.triangle.fill" });
              }
            })();
          },
          "button primary",
        ),
      ),
    ],
    false,
    "backup-export",
  );
}

interface BundleSummary {
  created: string;
  parts: string[];
  stations: number;
  groups: number;
  stationSettings: number;
  schedules: number;
}

interface ImportResult {
  stations: number;
  groups: number;
  stationSettings: number;
  schedules: number;
  settings: boolean;
  frontend: { recentStations?: unknown; prefs?: Record<string, unknown> };
  notSaved?: string[];
}

// The date and time the backup was made, in full (day, month, year, hours, minutes, seconds).
const BACKUP_CREATED_FORMAT: Intl.DateTimeFormatOptions = { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" };

async function startImport(): Promise<void> {
  const chosen = await openDialog({ filters: BACKUP_FILTER }).catch(() => null);
  const path = typeof chosen === "string" ? chosen : null;
  if (!path) return;
  let summary: BundleSummary;
  try {
    summary = await api.configInspect<BundleSummary>(path);
  } catch {
    showToast(textKey("wc16.notABackup"), { iconName: "exclamationmark.triangle.fill" });
    return;
  }
  const created = new Date(summary.created);
  // The sheet follows a change of language while it is open, its date too.
  const when = () => (Number.isNaN(created.getTime()) ? "" : formatDate(created, BACKUP_CREATED_FORMAT));
  const counts: Partial<Record<BackupPart, number>> = { stations: summary.stations, stationSettings: summary.stationSettings, schedules: summary.schedules };
  const checks = partChecks(
    (p) => summary.parts.includes(p),
    (p) => liveText(() => (counts[p] ? `${text(`wc16.part.${p}`)} (${formatNumber(counts[p])})` : text(`wc16.part.${p}`))),
  );
  openSheet(
    (close) => [
      el("h2", { className: "sheet-title", text: textKey("wc16.importTitle") }),
      el("p", { className: "sheet-message", text: liveText(() => text("wc16.importHint", when())) }),
      checks.list,
      el(
        "div",
        { className: "sheet-actions" },
        button(textKey("wc16.cancel"), "cancel", close),
        button(textKey("wc16.importButton"), "import-confirm", () => {
          const parts = checks.chosen();
          if (parts.length === 0) return;
          close();
          void applyImport(path, parts);
        }, "button primary"),
      ),
    ],
    false,
    "backup-import",
  );
}

async function applyImport(path: string, parts: BackupPart[]): Promise<void> {
  let result: ImportResult;
  try {
    result = await api.configImport<ImportResult>(path, parts);
  } catch (err) {
    showToast(textKey("wc16.importFailed", errorText(err)), { iconName: "exclamationmark.triangle.fill" });
    return;
  }
  if (Array.isArray(result.frontend?.recentStations)) recentStations.merge(result.frontend.recentStations);
  const prefs = result.frontend?.prefs && typeof result.frontend.prefs === "object" ? Object.entries(result.frontend.prefs) : [];
  for (const [key, value] of prefs) if (typeof value === "string") writeStored(key, value);
  await reloadSettings();
  void store?.loadSniper().catch(() => {});
  showToast(textKey("wc16.imported", result.stations, result.groups, result.schedules, result.stationSettings));
  if (result.notSaved?.length) showToast(textKey("wc16.notSaved"), { iconName: "exclamationmark.triangle.fill" });
  if (prefs.length > 0) setTimeout(() => location.reload(), 1500);
}

function backupSection(): HTMLElement {
  return group(
    "backup",
    heading("wc16.backupTitle"),
    row(
      text("wc16.backupLabel"),
      button(text("wc16.export"), "backup-export", startExport),
      button(text("wc16.import"), "backup-import", () => void startImport()),
    ),
    footnote(text("wc16.backupHint")),
  );
}

/** Fills the tabs and registers the sections; `rerender` rebuilds the view. */
export function startSettingsContent(appStore: AppStore, rerender: () => void): void {
  store = appStore;
  setSettingsTabContent("recordings", recordingsTab);
  setSettingsTabContent("engine", engineTab);
  setSettingsTabContent("appearance", () => appearanceTab(rerender));
  registerSettingsSection({ tab: "recordings", order: 30, render: lidSection });
  registerSettingsSection({ tab: "recordings", order: 80, render: backupSection });
  registerSettingsSection({ tab: "appearance", order: 100, render: telemetrySection });

  const setLidStatus = (status: LidStatus | null) => {
    if (!status) return;
    lid = status;
    rerender();
  };
  void api.lidStatus<LidStatus>().then(setLidStatus, () => {});
  void listenEvent<LidStatus>("lid-changed", setLidStatus);
  void listenEvent("lid-offer", () => {
    openSheet(
      (close) => [
        el("h2", { className: "sheet-title", text: textKey("lid.offerTitle") }),
        el("p", { className: "sheet-message", text: textKey("lid.offerText") }),
        el(
          "div",
          { className: "sheet-actions" },
          button(text("lid.offerNo"), "lid-offer-no", close),
          button(text("lid.offerYes"), "lid-offer-yes", () => {
            close();
            void setLid(true);
          }, "button primary"),
        ),
      ],
      false,
      "lid-offer",
    );
  });
  // A change of the scheduled recordings asks the back end to look at the lid again.
  let scheduleIds: string | null = null;
  appStore.subscribe(() => {
    const ids = appStore.sniper.map((s) => (s as { id?: string }).id ?? "").sort().join("\n");
    if (scheduleIds !== null && ids !== scheduleIds && lid?.available) void api.lidPoke().catch(() => {});
    scheduleIds = ids;
  });
}
