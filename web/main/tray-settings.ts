// The tray's section of the appearance settings: show the icon, keep running when closed.
import { getSettings, traySetOptions } from "../shared/api";
import type { AppStore } from "../shared/app-store";
import { el } from "../shared/dom";
import { text, textKey } from "../shared/texts";
import type { Settings } from "../shared/types";
import { switchControl } from "../shared/ui/controls";

function row(labelKey: string, on: boolean, id: string, change: (value: boolean) => void): HTMLElement {
  const label = text(labelKey);
  const control = switchControl(on, change, label);
  control.setAttribute("data-id", id);
  return el("div", { className: "settings-row" }, el("span", { className: "settings-label", text: label }), control);
}

export function traySettingsSection(store: AppStore): HTMLElement {
  const settings = store.settings;
  const show = settings?.trayShow !== false;
  const keepRunning = settings?.keepRunning === true;
  const reread = () =>
    getSettings<Settings>().then(
      (value) => {
        store.settings = value;
        store.emit();
      },
      () => {},
    );
  return el(
    "section",
    { className: "settings-group", attrs: { "data-section": "tray" } },
    el("h2", { className: "settings-heading", text: textKey("menubar.settingsHeader") }),
    row("menubar.showInMenuBar", show, "tray-show", (value) => void traySetOptions(value, null).catch(() => {}).finally(reread)),
    row("menubar.keepRunning", keepRunning, "tray-keep-running", (value) => void traySetOptions(null, value).catch(() => {}).finally(reread)),
    el("p", { className: "settings-footnote", text: textKey("menubar.keepRunningHint") }),
    show ? el("p", { className: "settings-footnote", text: textKey("win.tray.overflowHint") }) : null,
  );
}
