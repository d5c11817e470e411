// The notice a view shows in place of "nothing found" when an outside service could not be
// reached: what failed, the hint to check the connection, and a button that asks again.
import { el } from "../dom";
import { textKey } from "../texts";

/** `messageKey` names the service's text; the element carries `data-id` `id` and its button
 *  `id` + "-retry". */
export function unreachableNotice(messageKey: string, retry: () => void, id: string): HTMLElement {
  return el("div", { className: "unreachable-notice", attrs: { "data-id": id, role: "status" } },
    el("p", { className: "unreachable-message", text: textKey(messageKey) }),
    el("p", { className: "secondary", text: textKey("offline.hint") }),
    el("button", { className: "button", text: textKey("offline.retry"), attrs: { type: "button", "data-id": `${id}-retry` }, on: { click: retry } }));
}
