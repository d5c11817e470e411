// The bridge as one frozen object on the page, for scripted checks of a running page (the
// end-to-end tests use it). It grants nothing new: any script of the page can already open
// the page's socket.
import { assetUrl, emitEvent, invokeCommand, listenEvent } from "./bridge";
import { errorText } from "./errors";

export function exposeBridge(): void {
  Object.defineProperty(globalThis, "wavecaskBridge", {
    value: Object.freeze({ invokeCommand, listenEvent, emitEvent, errorText, assetUrl }),
    configurable: false,
    writable: false,
  });
}
