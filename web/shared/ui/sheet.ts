// Sheets: a dimming layer (class "scrim") holding one dialog. A page shows a dialog while a
// scrim exists; confirmation and prompt dialogs are sheets.
import { el, type TextValue } from "../dom";
import { textKey } from "../texts";

export interface Sheet {
  close(): void;
  body: HTMLElement;
}

/** Whether a dialog is open. */
export function isDialogOpen(): boolean {
  return document.querySelector(".scrim") !== null;
}

/** Opens a sheet whose content `build` makes with the close function. A press on the scrim
 *  itself or Escape closes it. */
export function openSheet(build: (close: () => void) => Node | Node[], wide = false, id?: string): Sheet {
  const body = el("div", { className: wide ? "sheet wide" : "sheet", attrs: { role: "dialog", "aria-modal": "true" } });
  if (id) body.setAttribute("data-id", id);
  const scrim = el("div", { className: "scrim" }, body);
  let closed = false;
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || closed) return;
    // Only the topmost sheet answers Escape.
    const scrims = document.querySelectorAll(".scrim");
    if (scrims[scrims.length - 1] !== scrim) return;
    event.preventDefault();
    event.stopPropagation();
    close();
  };
  function close(): void {
    if (closed) return;
    closed = true;
    document.removeEventListener("keydown", onKey, true);
    scrim.remove();
  }
  scrim.addEventListener("mousedown", (event) => {
    if (event.target === scrim) close();
  });
  document.addEventListener("keydown", onKey, true);
  const content = build(close);
  for (const node of Array.isArray(content) ? content : [content]) body.appendChild(node);
  document.body.appendChild(scrim);
  return { close, body };
}

export interface ConfirmOptions {
  title: TextValue;
  message?: TextValue;
  confirmLabel: TextValue;
  destructive?: boolean;
  onConfirm: () => void;
}

/** Title, optional message, "cancel" and the confirm button (prominent when destructive). */
export function confirmDialog(options: ConfirmOptions): Sheet {
  return openSheet((close) => [
    el("h2", { className: "sheet-title", text: options.title }),
    options.message ? el("p", { className: "sheet-message", text: options.message }) : el("span"),
    el(
      "div",
      { className: "sheet-actions" },
      el("button", { className: "button", text: textKey("cancel"), attrs: { type: "button", "data-id": "cancel" }, on: { click: close } }),
      el("button", {
        className: options.destructive ? "button destructive" : "button primary",
        text: options.confirmLabel,
        attrs: { type: "button", "data-id": "confirm" },
        on: {
          click: () => {
            close();
            options.onConfirm();
          },
        },
      }),
    ),
  ], false, "confirm");
}

export interface PromptOptions {
  title: TextValue;
  placeholder?: TextValue;
  value?: string;
  confirmLabel: TextValue;
  maxLength?: number;
  onConfirm: (value: string) => void;
}

/** A text field with `cancel` and a prominent confirm button; the trimmed text goes to
 *  onConfirm only when it is not empty. */
export function promptDialog(options: PromptOptions): Sheet {
  const attrs: Record<string, TextValue> = { type: "text", placeholder: options.placeholder ?? "", "data-id": "prompt-input" };
  if (options.maxLength !== undefined) attrs.maxlength = String(options.maxLength);
  const input = el("input", { className: "input", attrs });
  input.value = options.value ?? "";
  const sheet = openSheet((close) => {
    const confirm = () => {
      const value = input.value.trim();
      close();
      if (value) options.onConfirm(value);
    };
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.isComposing) {
        event.preventDefault();
        confirm();
      }
    });
    return [
      el("h2", { className: "sheet-title", text: options.title }),
      input,
      el(
        "div",
        { className: "sheet-actions" },
        el("button", { className: "button", text: textKey("cancel"), attrs: { type: "button", "data-id": "cancel" }, on: { click: close } }),
        el("button", { className: "button primary", text: options.confirmLabel, attrs: { type: "button", "data-id": "confirm" }, on: { click: confirm } }),
      ),
    ];
  }, false, "prompt");
  setTimeout(() => input.focus(), 30);
  return sheet;
}
