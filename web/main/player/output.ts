// The output device of the player: the user's choice ("wc.audio.sinkId", "wc.audio.sinkLabel";
// empty is the system default), the devices the browser lists, and the targets that follow the
// choice (the plain media element and every audio context). Operations run one after another.
// Without a way to choose a sink (no setSinkId) there is no source and only the default exists.
import { readStored, writeStored } from "../../shared/storage";

export interface OutputDevice {
  id: string;
  label: string;
}

export interface DeviceSource {
  enumerate(): Promise<readonly { deviceId: string; label: string; kind: string }[]>;
  onChange(listener: () => void): void;
}

export interface OutputTarget {
  setSinkId(id: string): Promise<void>;
}

export interface OutputHost {
  /** Running transitions are settled before a switch. */
  beforeSwitch(): void;
  /** Tells the user that the chosen device (by label, else null) is not in use. */
  unavailable(label: string | null): void;
  setTimeout(callback: () => void, ms: number): void;
}

/** The browser's audio outputs the menu offers. */
export function listedOutputs(devices: readonly { deviceId: string; label: string; kind: string }[]): OutputDevice[] {
  return devices
    .filter((d) => d.kind === "audiooutput" && d.deviceId && d.deviceId !== "default" && d.deviceId !== "communications" && d.label)
    .map((d) => ({ id: d.deviceId, label: d.label }));
}

export class OutputDevices {
  devices: OutputDevice[] = [];
  namesAvailable = false;
  appliedId = "";
  readonly #targets = new Set<OutputTarget>();
  #chain: Promise<void> = Promise.resolve();
  #warned = "";
  readonly #listeners = new Set<() => void>();

  constructor(
    private readonly source: DeviceSource | null,
    private readonly host: OutputHost,
  ) {}

  get supported(): boolean {
    return this.source !== null;
  }

  get chosenId(): string {
    return readStored("wc.audio.sinkId") ?? "";
  }

  get chosenLabel(): string {
    return readStored("wc.audio.sinkLabel") ?? "";
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Reads the list once, again after 3 s when it had no names, and on every device change. */
  start(): Promise<void> {
    if (!this.source) return Promise.resolve();
    this.source.onChange(() => void this.refresh());
    return this.refresh().then(() => {
      if (!this.namesAvailable) this.host.setTimeout(() => void this.refresh(), 3000);
    });
  }

  refresh(): Promise<void> {
    return this.#enqueue(async () => {
      if (!this.source) return;
      const all = await this.source.enumerate();
      this.devices = listedOutputs(all);
      this.namesAvailable = all.some((d) => d.kind === "audiooutput" && d.label !== "");
      await this.#reconcile();
    });
  }

  choose(id: string, label: string): Promise<void> {
    writeStored("wc.audio.sinkId", id);
    writeStored("wc.audio.sinkLabel", id ? label : "");
    this.#warned = "";
    return this.#enqueue(() => this.#reconcile());
  }

  /** A target follows the applied device from now on. */
  addTarget(target: OutputTarget): Promise<void> {
    this.#targets.add(target);
    return this.#enqueue(async () => {
      if (this.appliedId) await target.setSinkId(this.appliedId).catch(() => target.setSinkId("").catch(() => {}));
    });
  }

  /** The target no longer follows the choice (an element that was closed). */
  removeTarget(target: OutputTarget): void {
    this.#targets.delete(target);
  }

  async #reconcile(): Promise<void> {
    if (!this.source) return;
    const chosen = this.chosenId;
    const wanted = chosen && this.devices.some((d) => d.id === chosen) ? chosen : "";
    let failed = false;
    if (wanted !== this.appliedId) {
      this.host.beforeSwitch();
      try {
        for (const target of this.#targets) await target.setSinkId(wanted);
        this.appliedId = wanted;
      } catch (err) {
        console.warn("Ausgabegerät:", err);
        failed = true;
        for (const target of this.#targets) await target.setSinkId("").catch(() => {});
        this.appliedId = "";
      }
    }
    if (chosen && (wanted === "" || failed)) {
      if (this.#warned !== chosen) {
        this.#warned = chosen;
        this.host.unavailable(this.chosenLabel || null);
      }
    } else {
      this.#warned = "";
    }
  }

  #enqueue(operation: () => Promise<void>): Promise<void> {
    const run = this.#chain.then(operation).catch((err: unknown) => console.warn("Ausgabegerät:", err));
    this.#chain = run.then(() => {
      for (const listener of this.#listeners) listener();
    });
    return this.#chain;
  }
}
