// The device recorder (destination "recorder"): the application and device pickers, the
// start/stop button with the time recorded, and the recordings as a track table. The running
// state is read from the back end whenever the view is shown, so a reloaded page can stop a
// recording it did not start.
import * as api from "../../shared/api";
import type { AppStore } from "../../shared/app-store";
import { el } from "../../shared/dom";
import { errorText } from "../../shared/errors";
import { text, textKey } from "../../shared/texts";
import { icon } from "../../shared/ui/icons";
import { openMenu, type MenuItem } from "../../shared/ui/menu";
import { reload } from "../library/common";
import { TrackTable } from "../library/views";
import { registerDestinationView } from "../shell/views";
import { appPickerLabel, canStart, choiceOfState, type RecorderApp, type RecorderChoice, type RecorderState, startButtonText, stopAppName } from "./rules";

class RecorderView {
  readonly element: HTMLElement;
  #apps: RecorderApp[] = [];
  #devices: { name: string }[] = [];
  #choice: RecorderChoice = { appPid: null, appName: null, deviceName: null };
  #recording = false;
  #elapsedAt = 0; // the elapsed seconds the back end reported, at #reportedAt
  #reportedAt = 0;
  #busy = false;
  #loaded = false;
  #error = "";
  #timer: ReturnType<typeof setInterval> | null = null;
  readonly #appButton = el("button", { className: "button picker-button", attrs: { type: "button", "data-id": "recorder-app" } });
  readonly #deviceButton = el("button", { className: "button picker-button", attrs: { type: "button", "data-id": "recorder-device" } });
  readonly #start = el("button", { className: "button primary recorder-start", attrs: { type: "button", "data-id": "recorder-start" } });
  readonly #errorLine = el("p", { className: "recorder-error", attrs: { "data-id": "recorder-error" } });
  readonly #tracks = new TrackTable();
  readonly #empty = el("div", { className: "empty-state", attrs: { "data-id": "recorder-empty" } },
    el("p", { className: "empty-title", text: textKey("recorderNoRecordings") }),
    el("p", { className: "secondary", text: textKey("recorderNoRecordingsHint") }));

  constructor() {
    this.#appButton.addEventListener("click", () => void this.#pickApp());
    this.#deviceButton.addEventListener("click", () => void this.#pickDevice());
    this.#start.addEventListener("click", () => void this.#toggle());
    this.element = el("section", { className: "view recorder-view", attrs: { "data-view": "recorder" } },
      el("h1", { className: "view-title", text: textKey("recorderSidebar") }),
      el("p", { className: "secondary", text: textKey("recorderHint") }),
      el("div", { className: "recorder-card" },
        el("label", { className: "recorder-row" }, el("span", { text: textKey("recorderApp") }), this.#appButton),
        el("label", { className: "recorder-row" }, el("span", { text: textKey("recorderDevice") }), this.#deviceButton),
        this.#start),
      this.#errorLine,
      this.#tracks.table.element,
      this.#empty);
  }

  /** Every render: the list of recordings, the pickers once, the running state always. */
  update(store: AppStore): void {
    const recordings = store.libraryTracks();
    this.#tracks.table.setItems(recordings);
    this.#tracks.table.element.hidden = recordings.length === 0;
    this.#empty.hidden = recordings.length > 0;
    if (!this.#loaded) {
      this.#loaded = true;
      void this.#loadLists();
    }
    void api.recorderState<RecorderState>().then((s) => this.#setState(s), () => {});
    this.#draw();
  }

  async #loadLists(): Promise<void> {
    const [apps, devices] = await Promise.all([
      api.recorderApps<RecorderApp>().catch(() => []),
      api.recorderDevices<{ name: string }>().catch(() => []),
    ]);
    this.#apps = Array.isArray(apps) ? apps : [];
    this.#devices = Array.isArray(devices) ? devices : [];
  }

  #setState(s: RecorderState): void {
    this.#recording = s.isRecording;
    this.#choice = choiceOfState(s, this.#choice);
    this.#elapsedAt = s.elapsed;
    this.#reportedAt = Date.now();
    if (this.#recording && !this.#timer) {
      this.#timer = setInterval(() => {
        if (this.element.isConnected) this.#draw();
      }, 1000);
    } else if (!this.#recording && this.#timer) {
      clearInterval(this.#timer);
      this.#timer = null;
    }
    this.#draw();
  }

  #elapsed(): number {
    return this.#elapsedAt + (Date.now() - this.#reportedAt) / 1000;
  }

  #draw(): void {
    this.#appButton.replaceChildren(el("span", { text: appPickerLabel(this.#choice, text) }), icon("chevron.down", 12));
    this.#deviceButton.replaceChildren(el("span", { text: this.#choice.deviceName ?? text("recorderChooseDevice") }), icon("chevron.down", 12));
    this.#appButton.disabled = this.#recording;
    this.#deviceButton.disabled = this.#recording;
    this.#start.textContent = startButtonText(this.#recording, this.#elapsed(), text);
    this.#start.disabled = this.#busy || !canStart(this.#choice, this.#recording);
    this.#start.setAttribute("data-recording", String(this.#recording));
    this.#errorLine.textContent = this.#error;
    this.#errorLine.hidden = this.#error === "";
  }

  async #pickApp(): Promise<void> {
    await this.#loadLists();
    const at = this.#appButton.getBoundingClientRect();
    const choose = (appPid: number | null, appName: string | null) => () => {
      this.#choice = { ...this.#choice, appPid, appName };
      this.#draw();
    };
    const items: MenuItem[] = [
      { label: text("recorderNone"), checked: this.#choice.appPid === null, action: choose(null, null), id: "recorder-app-none" },
      { label: text("recorderSystemAudio"), checked: this.#choice.appPid === 0, action: choose(0, null), id: "recorder-app-system" },
      { separator: true },
      ...this.#apps.map((a) => ({ label: a.name, checked: this.#choice.appPid === a.pid, action: choose(a.pid, a.name), id: `recorder-app-${a.pid}` })),
    ];
    openMenu(at.left, at.bottom, items);
  }

  async #pickDevice(): Promise<void> {
    await this.#loadLists();
    const at = this.#deviceButton.getBoundingClientRect();
    const choose = (deviceName: string | null) => () => {
      this.#choice = { ...this.#choice, deviceName };
      this.#draw();
    };
    const items: MenuItem[] = [
      { label: text("recorderNone"), checked: this.#choice.deviceName === null, action: choose(null), id: "recorder-device-none" },
      { separator: true },
      ...this.#devices.map((d) => ({ label: d.name, checked: this.#choice.deviceName === d.name, action: choose(d.name), id: `recorder-device-${d.name}` })),
    ];
    openMenu(at.left, at.bottom, items);
  }

  async #toggle(): Promise<void> {
    if (this.#busy) return;
    this.#busy = true;
    this.#error = "";
    this.#draw();
    try {
      if (this.#recording) {
        await api.recorderStop(stopAppName(this.#choice, text), this.#choice.deviceName);
        this.#setState({ isRecording: false, elapsed: 0 });
        await reload();
      } else {
        await api.recorderStart(this.#choice.appPid, this.#choice.deviceName);
        this.#setState({ isRecording: true, elapsed: 0, ...this.#choice });
      }
    } catch (err) {
      this.#error = errorText(err);
      // The back end knows best whether a recording runs now.
      void api.recorderState<RecorderState>().then((s) => this.#setState(s), () => {});
    } finally {
      this.#busy = false;
      this.#draw();
    }
  }
}

let view: RecorderView | null = null;
registerDestinationView("recorder", (store) => {
  view ??= new RecorderView();
  view.update(store);
  return view.element;
});
