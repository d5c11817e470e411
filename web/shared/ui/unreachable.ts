// The notice a view shows in place of "nothing found" when an outside service could not be
// reached: what failed, the hint to check the connection, and a button that asks again.
import { el } from "../dom";
import { textKey } from "../texts";

/** A view's own words for the hint and the button, where it has them. */
export interface NoticeTexts {
  hint: string;
  retry: string;
}

const OFFLINE_TEXTS: NoticeTexts = { hint: "offline.hint", retry: "offline.retry" };

/** `messageKey` names the service's text; the element carries `data-id` `id` and its button
 *  `id` + "-retry". */
export function unreachableNotice(messageKey: string, retry: () => void, id: string, keys: NoticeTexts = OFFLINE_TEXTS): HTMLElement {
  return el("div", { className: "unreachable-notice", attrs: { "data-id": id, role: "status" } },
    el("p", { className: "unreachable-message", text: textKey(messageKey) }),
    el("p", { className: "secondary", text: textKey(keys.hint) }),
    el("button", { className: "button", text: textKey(keys.retry), attrs: { type: "button", "data-id": `${id}-retry` }, on: { click: retry } }));
}
