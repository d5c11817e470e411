// The end-time dialog of a running recording: a time field, quick additions, set or clear.
import * as api from "../../shared/api";
import type { AppStore } from "../../shared/app-store";
import { el } from "../../shared/dom";
import { text, textKey } from "../../shared/texts";
import type { RecordingSessionInfo } from "../../shared/types";
import { openSheet } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import { cancelButton, sheetButton, showError } from "../library/common";
import { addToField, clockText, endSeconds } from "./rules";

export function openEndTimeDialog(store: AppStore, session: RecordingSessionInfo, now: () => Date = () => new Date()): void {
  const station = session.station;
  const field = el("input", { className: "input", attrs: { type: "time", "data-id": "end-time-field" } });
  field.value = clockText(session.endsAt ? session.endsAt * 1000 : now().getTime() + 3_600_000);
  const quick = (label: string, minutes: number, id: string) =>
    el("button", { className: "button", text: label, attrs: { type: "button", "data-id": id }, on: { click: () => (field.value = addToField(field.value, minutes, now())) } });
  const send = (endsAt: number | null, close: () => void) => {
    close();
    api.recordingSetEnd(station.id, endsAt).then(
      () => {
        void store.loadSessions().catch(() => {});
        showToast(endsAt === null ? text("wc16.endCleared") : text("wc16.endSet", clockText(endsAt * 1000)));
      },
      (err: unknown) => showError(err),
    );
  };
  openSheet((close) => [
    el("h2", { className: "sheet-title", text: textKey("wc16.endTitle", station.name) }),
    el("p", { className: "sheet-message", text: textKey("wc16.endHint") }),
    field,
    el("div", { className: "quick-row" }, quick("+15 min", 15, "end-plus-15"), quick("+30 min", 30, "end-plus-30"), quick("+1 h", 60, "end-plus-60")),
    el(
      "div",
      { className: "sheet-actions" },
      session.endsAt ? el("button", { className: "button", text: textKey("wc16.noEndButton"), attrs: { type: "button", "data-id": "end-clear" }, on: { click: () => send(null, close) } }) : null,
      cancelButton(close),
      sheetButton(text("wc16.setEnd"), "end-set", () => {
        const end = endSeconds(field.value, now());
        if (end === null) return field.focus();
        send(end, close);
      }, "primary"),
    ),
  ], false, "end-time");
}
