// Small controls shared by the views.
import { el, type TextValue } from "../dom";

/** A switch button (class "switch", "on" while on); a click flips it and reports the new value. */
export function switchControl(on: boolean, onChange: (value: boolean) => void, label?: TextValue): HTMLButtonElement {
  const attrs: Record<string, TextValue> = { type: "button", role: "switch", "aria-checked": String(on) };
  if (label) attrs["aria-label"] = label;
  const button = el("button", { className: on ? "switch on" : "switch", attrs }, el("span", { className: "switch-knob" }));
  let value = on;
  button.addEventListener("click", () => {
    value = !value;
    button.classList.toggle("on", value);
    button.setAttribute("aria-checked", String(value));
    onChange(value);
  });
  return button;
}

/** Keeps the style variable "--fill" at the range input's position as a percentage. */
export function fillRange(input: HTMLInputElement): void {
  const update = () => {
    const min = Number(input.min || 0);
    const max = Number(input.max || 100);
    const value = Number(input.value);
    const percent = max > min ? ((value - min) / (max - min)) * 100 : 0;
    input.style.setProperty("--fill", `${Math.max(0, Math.min(100, percent))}%`);
  };
  input.addEventListener("input", update);
  update();
}

/** Minutes and two-digit seconds of whole, non-negative seconds ("3:07"). */
export function formatMinutes(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
