// Keyboard shortcuts of the main window: features register combinations in order; the first
// handler that does not decline an event takes it.

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
  keyCode?: number;
  repeat?: boolean;
  defaultPrevented?: boolean;
}

export interface Shortcut {
  key: string;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
  /** Whether it works while a text field or another editable element has the focus. */
  inTextFields?: boolean;
  /** Returns false to leave the event to later registrations. */
  handler: (event: KeyLike) => boolean | void;
}

const punctuationCodes: Readonly<Record<string, string>> = {
  Comma: ",",
  Period: ".",
  Slash: "/",
  Semicolon: ";",
  Quote: "'",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Minus: "-",
  Equal: "=",
  Backquote: "`",
};

// Values of "key" that name no key of their own: the physical key decides.
const notNamedKeys = new Set(["Dead", "Unidentified", "Process", "Compose"]);

/** The key of an event: its printed character in lower case when that is one ASCII or Latin
 *  character or a named key ("Escape", "F1"), else the physical key (letters, digits and
 *  punctuation), so shortcuts work on every keyboard layout. */
export function keyOf(event: Pick<KeyLike, "key" | "code">): string {
  const key = event.key ?? "";
  if (key.length > 1 && /^[A-Z][A-Za-z0-9]+$/.test(key) && !notNamedKeys.has(key)) return key;
  if ([...key].length === 1) {
    const lower = key.toLowerCase();
    if (/^[\u0020-\u007e\u00a0-\u024f]$/u.test(lower)) return lower;
  }
  const code = event.code ?? "";
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1]!.toLowerCase();
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1]!;
  return punctuationCodes[code] ?? key;
}

/** Whether the event is one to look at: not composing text, not handled, no Meta key. */
export function isShortcutCandidate(event: KeyLike): boolean {
  return !event.isComposing && event.keyCode !== 229 && !event.defaultPrevented && !event.metaKey;
}

export function matchesShortcut(shortcut: Shortcut, event: KeyLike): boolean {
  return (
    keyOf(event) === shortcut.key &&
    event.ctrlKey === !!shortcut.ctrl &&
    event.shiftKey === !!shortcut.shift &&
    event.altKey === !!shortcut.alt
  );
}

export class ShortcutTable {
  readonly #entries: Shortcut[] = [];

  register(shortcut: Shortcut): void {
    this.#entries.push(shortcut);
  }

  /** Runs the first matching handler that takes the event; true when one did. */
  dispatch(event: KeyLike, inTextField: boolean): boolean {
    if (!isShortcutCandidate(event)) return false;
    for (const entry of this.#entries) {
      if (!matchesShortcut(entry, event)) continue;
      if (inTextField && !entry.inTextFields) continue;
      if (entry.handler(event) === false) continue;
      return true;
    }
    return false;
  }
}

/** Whether an element takes typed text (inputs, text areas, editable content). */
export function isEditable(element: Element | null): boolean {
  if (!element) return false;
  const tag = element.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag === "INPUT") {
    const type = ((element as HTMLInputElement).type || "text").toLowerCase();
    return !["button", "checkbox", "radio", "range", "submit", "reset", "color", "file", "image"].includes(type);
  }
  return (element as HTMLElement).isContentEditable === true;
}
