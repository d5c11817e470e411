// Toasts: one at a time, in the main area (the page body when there is none).
import { el, type TextValue } from "../dom";
import { icon } from "./icons";

export interface ToastOptions {
  className?: string;
  iconName?: string;
  ms?: number;
}

let current: { element: HTMLElement; timer: ReturnType<typeof setTimeout> } | null = null;

/** Shows `message` literally (a `LiveText` follows the language while shown); a new toast
 *  replaces the shown one and restarts the timer. */
export function showToast(message: TextValue, options: ToastOptions = {}): HTMLElement {
  if (current) {
    clearTimeout(current.timer);
    current.element.remove();
  }
  const element = el(
    "div",
    { className: options.className ? `toast ${options.className}` : "toast", attrs: { role: "status", "data-id": "toast" } },
    icon(options.iconName ?? "checkmark.circle.fill", 15),
    el("span", { className: "toast-text", text: message }),
  );
  (document.querySelector(".main-area") ?? document.body).appendChild(element);
  const shown = { element, timer: setTimeout(() => {
    element.remove();
    if (current === shown) current = null;
  }, options.ms ?? 3000) };
  current = shown;
  return element;
}
