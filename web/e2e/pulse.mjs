// A private sound server for end-to-end runs: Debian's PulseAudio on a unix socket in a folder
// of its own, with the null output "out" as the default output, and tones played into it by
// paplay (a general-purpose player). As root the daemon only warns. With `microphone`, the
// source "mic" stands for a microphone: a remap of the null output "mic_feed"'s monitor.
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { waitFor } from "./harness.mjs";
import { ServerStarts, hasEnded } from "./own-server.mjs";

export class PulseServer {
  constructor({ microphone = false } = {}) {
    this.microphone = microphone;
    this.folder = mkdtempSync(path.join(tmpdir(), "wavecask-pulse-"));
    this.server = `unix:${path.join(this.folder, "native")}`;
    this.env = { ...process.env, PULSE_SERVER: this.server, HOME: this.folder, XDG_RUNTIME_DIR: this.folder };
    this.players = new Set();
  }

  async start() {
    await new ServerStarts("pulseaudio").start(async (own) => {
      this.output = "";
      this.child = own(spawn("pulseaudio", [
        "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "--log-level=error",
        "-L", `module-native-protocol-unix socket=${path.join(this.folder, "native")} auth-anonymous=1`,
        "-L", "module-null-sink sink_name=out",
        ...(this.microphone ? ["-L", "module-null-sink sink_name=mic_feed", "-L", "module-remap-source source_name=mic master=mic_feed.monitor"] : []),
      ], { env: this.env, stdio: ["ignore", "ignore", "pipe"] }));
      this.child.stderr.on("data", (d) => (this.output += d));
      await waitFor("the sound server", () => hasEnded(this.child) || spawnSync("pactl", ["info"], { env: this.env }).status === 0, 60000);
      if (hasEnded(this.child)) throw new Error(`the sound server ended at start (${this.child.signalCode ?? this.child.exitCode}):\n${this.output}`);
    });
    if (this.microphone) execFileSync("pactl", ["set-default-sink", "out"], { env: this.env });
    return this;
  }

  // A tone of `frequency` Hz played into `sink` until stop(); answers the player's process.
  play(frequency, sink = "out") {
    const file = path.join(this.folder, `tone-${frequency}.wav`);
    if (!existsSync(file)) execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=${frequency}:duration=120`, "-ac", "2", "-ar", "48000", file]);
    // A short latency, as a sound card's player has: a null output renders in blocks of its
    // players' latency, and paplay's default (seconds) would hold back a new recording's first sound.
    const player = spawn("paplay", [`--device=${sink}`, "--latency-msec=50", file], { env: this.env, stdio: "ignore" });
    this.players.add(player);
    return player;
  }

  // Resolves once `sink` sounds (its monitor carries a sample that is not zero): a player's
  // stream exists some time before its sound starts.
  async waitForSound(sink = "out") {
    const listen = `parec --latency-msec=20 --device=${sink}.monitor --format=s16le --rate=8000 --channels=1 | head -c 3200`;
    await waitFor(`sound on ${sink}`, () => {
      const heard = spawnSync("sh", ["-c", listen], { env: this.env, maxBuffer: 1 << 20 });
      return heard.stdout?.some((byte) => byte !== 0) ?? false;
    }, 40000);
  }

  async stop() {
    for (const player of this.players) player.kill("SIGKILL");
    this.child?.kill("SIGKILL");
    rmSync(this.folder, { recursive: true, force: true });
  }
}
