// The player deck's audio worklet "wc-deck": one DeckRenderer per node, fed by the page's
// messages; reports go back through the node's port.
import { type DeckCommand, DeckRenderer } from "./deck-renderer";

// The worklet scope's globals, which the DOM library does not describe.
declare abstract class AudioWorkletProcessor {
  readonly port: MessagePort;
  abstract process(
    inputs: Float32Array[][],
    outputs: Float32Array[][],
    parameters: Record<string, Float32Array>,
  ): boolean;
}
declare function registerProcessor(
  name: string,
  processor: (new (options?: unknown) => AudioWorkletProcessor) & {
    parameterDescriptors?: { name: string; defaultValue: number; minValue: number; maxValue: number }[];
  },
): void;
declare const sampleRate: number;
declare const currentFrame: number;

class DeckProcessor extends AudioWorkletProcessor {
  static parameterDescriptors = [{ name: "rate", defaultValue: 1, minValue: 0.5, maxValue: 2 }];
  readonly #renderer: DeckRenderer;

  constructor() {
    super();
    this.#renderer = new DeckRenderer(sampleRate, (report) => this.port.postMessage(report));
    this.port.onmessage = (event: MessageEvent<DeckCommand>) => this.#renderer.handle(event.data);
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][], parameters: Record<string, Float32Array>): boolean {
    const output = outputs[0];
    if (!output || output.length === 0) return true;
    const left = output[0];
    const right = output[1] ?? output[0];
    this.#renderer.render(currentFrame, left, right, parameters.rate?.[0] ?? 1);
    return true;  // the node lives as long as the page holds it
  }
}

registerProcessor("wc-deck", DeckProcessor);

// "wc-tap": what reaches the output, for browser tests only (the page adds it under a test
// flag). It passes nothing on and sends the left channel in runs of 4096 frames with the
// context frame of their first one.
const TAP_RUN = 4096;

class TapProcessor extends AudioWorkletProcessor {
  #run = new Float32Array(TAP_RUN);
  #filled = 0;
  #first = 0;

  process(inputs: Float32Array[][]): boolean {
    const input = inputs[0]?.[0];
    const frames = input?.length ?? 128;
    if (this.#filled === 0) this.#first = currentFrame;
    if (input) this.#run.set(input, this.#filled);
    this.#filled += frames;
    if (this.#filled >= TAP_RUN) {
      this.port.postMessage({ frame: this.#first, samples: this.#run }, [this.#run.buffer]);
      this.#run = new Float32Array(TAP_RUN);
      this.#filled = 0;
    }
    return true;
  }
}

registerProcessor("wc-tap", TapProcessor);

export {};
