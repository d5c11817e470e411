// The recording options of one station: the station's own entry, else a copy of the general
// options; every change stores the station's entry with all values at once.
import * as api from "../../shared/api";
import { el } from "../../shared/dom";
import { text, textKey } from "../../shared/texts";
import type { Station } from "../../shared/types";
import { switchControl } from "../../shared/ui/controls";
import { openSheet } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import { clampSeconds, completeOptions, type EngineOptions, ignoreLines, isBbcStream, OPTION_LIMITS } from "./rules";

interface EngineSettingsFile {
  engine?: unknown;
  engineStations?: Record<string, unknown>;
}

export function openRecordingOptions(station: Station): void {
  api.getSettings<EngineSettingsFile>().then(
    (settings) => show(station, settings ?? {}),
    () => showToast(textKey("error"), { iconName: "exclamationmark.triangle.fill" }),
  );
}

function show(station: Station, settings: EngineSettingsFile): void {
  const own = settings.engineStations?.[station.id];
  let custom = own !== undefined && own !== null;
  const values: EngineOptions = completeOptions(custom ? own : settings.engine);
  const status = el("p", { className: "secondary", attrs: { "data-id": "options-status" }, text: textKey(custom ? "engineCustom" : "engineUsesGlobal") });
  const changed = () => {
    custom = true;
    status.textContent = text("engineCustom");
    void api.setEngineForStation(station.id, { ...values, ignoreTitles: [...values.ignoreTitles] }).catch(() => {});
  };
  const labelled = (label: string, hint: string, control: Node, id: string) =>
    el("div", { className: "option-row", attrs: { "data-option": id } }, el("div", { className: "option-text" }, el("span", { text: textKey(label) }), el("span", { className: "secondary option-hint", text: textKey(hint) })), control);
  const seconds = (key: keyof typeof OPTION_LIMITS, label: string, hint: string) => {
    const input = el("input", { className: "input number", attrs: { type: "number", min: "0", max: String(OPTION_LIMITS[key]), step: "1", "data-id": `option-${key}` } });
    input.value = String(values[key]);
    input.addEventListener("change", () => {
      values[key] = clampSeconds(input.value, OPTION_LIMITS[key]);
      input.value = String(values[key]);
      changed();
    });
    return labelled(label, hint, el("span", { className: "option-seconds" }, input, " s"), key);
  };
  const flag = (key: "skipJingles" | "songsNeedSeparator" | "allowInvalidCerts" | "bbcTitles", label: string, hint: string) =>
    labelled(label, hint, switchControl(values[key], (on) => {
      values[key] = on;
      changed();
    }, text(label)), key);
  const choice = (key: "continuous" | "lossless", label: string, hint: string, off: string, on: string) => {
    const select = el("select", { className: "input", attrs: { "data-id": `option-${key}` } }, el("option", { text: textKey(off), attrs: { value: "0" } }), el("option", { text: textKey(on), attrs: { value: "1" } }));
    select.value = values[key] ? "1" : "0";
    select.addEventListener("change", () => {
      values[key] = select.value === "1";
      changed();
    });
    return labelled(label, hint, select, key);
  };
  const ignore = el("textarea", { className: "input", attrs: { rows: "3", spellcheck: "false", placeholder: textKey("radio.engine.ignoreTitlesPlaceholder"), "data-id": "option-ignoreTitles" } });
  ignore.value = values.ignoreTitles.join("\n");
  ignore.addEventListener("change", () => {
    values.ignoreTitles = ignoreLines(ignore.value);
    changed();
  });
  openSheet((close) => [
    el("h2", { className: "sheet-title", text: `${text("engineStationTitle")} · ${station.name}` }),
    status,
    seconds("leadInSec", "engineLeadIn", "engineLeadInHint"),
    seconds("leadOutSec", "engineLeadOut", "engineLeadOutHint"),
    seconds("minDurationSec", "settingsMinDuration", "settingsMinDurationHint"),
    flag("skipJingles", "engineSkipJingles", "engineSkipJinglesHint"),
    flag("songsNeedSeparator", "radio.engine.songsNeedSeparator", "radio.engine.songsNeedSeparatorHint"),
    flag("allowInvalidCerts", "radio.engine.allowInvalidCerts", "radio.engine.allowInvalidCertsHint"),
    ...(isBbcStream(station.streamUrl) ? [flag("bbcTitles", "radio.engine.bbcTitles", "radio.engine.bbcTitlesHint")] : []),
    labelled("radio.engine.ignoreTitles", "radio.engine.ignoreTitlesHint", ignore, "ignoreTitles"),
    choice("continuous", "radio.engine.mode", "radio.engine.modeHint", "radio.engine.modeSplit", "radio.engine.modeContinuous"),
    choice("lossless", "engineQuality", "engineQualityHint", "engineQualityNormal", "engineQualityLossless"),
    el(
      "div",
      { className: "sheet-actions" },
      el("button", {
        className: "button",
        text: textKey("engineResetStation"),
        attrs: { type: "button", "data-id": "options-reset" },
        on: {
          click: () => {
            close();
            void api.setEngineForStation(station.id, null).catch(() => {});
          },
        },
      }),
      el("button", { className: "button primary", text: textKey("engineDone"), attrs: { type: "button", "data-id": "options-done" }, on: { click: close } }),
    ),
  ], true, "recording-options");
}
