// The player deck's audio worklet. It is registered under its final name so that the engine
// can be wired up; until the deck lands it plays silence.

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
  processor: new (options?: unknown) => AudioWorkletProcessor,
): void;

class DeckProcessor extends AudioWorkletProcessor {
  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    for (const output of outputs) {
      for (const channel of output) channel.fill(0);
    }
    return true;  // keep the node alive while the page holds it
  }
}

registerProcessor("wc-deck", DeckProcessor);

export {};
