// Builds page elements. Text from anywhere (station names, titles, error details) only ever
// becomes text: through textContent or text nodes, never through markup.
//
// Texts given as a `LiveText` (`textKey`, `liveText`) follow the language: elements built once
// and kept (kept views, the frame, open dialogs) show the new language at once after a switch.
import { type LiveText, onLanguageChange, text } from "./texts";

export type Child = Node | string | LiveText | null | undefined | false;

/** A literal text, or one that follows the language. */
export type TextValue = string | LiveText;

export interface ElementProps {
  className?: string;
  text?: TextValue;
  /** Attribute values are set as given; event handler attributes are refused (use `on`). */
  attrs?: Record<string, TextValue>;
  on?: { [K in keyof HTMLElementEventMap]?: (event: HTMLElementEventMap[K]) => void };
}

function assertNoHandlerAttribute(name: string): void {
  if (/^on/i.test(name)) throw new Error(`attribute ${name} would carry script; use "on"`);
}

// What follows the language: per node, each slot ("" for a text node's data, else an
// attribute's name) with its source and the text it last wrote. A slot that other code wrote
// since (or a text node that left its element) belongs to that code from then on and is no
// longer touched. Weak references: a dropped element is forgotten without being unbound.
interface Slot {
  source: LiveText;
  shown: string;
}
const followers = new Set<WeakRef<Node>>();
const slots = new WeakMap<Node, Map<string, Slot>>();
let sweepAbove = 512;

function written(node: Node, slot: string): string | null {
  if (slot === "") return node.parentNode ? (node as Text).data : null;
  return (node as Element).getAttribute(slot);
}

function write(node: Node, slot: string, value: string): void {
  if (slot === "") (node as Text).data = value;
  else (node as Element).setAttribute(slot, value);
}

function bind(node: Node, slot: string, value: TextValue): void {
  const own = slots.get(node);
  if (typeof value === "string") {
    own?.delete(slot);
    write(node, slot, value);
    return;
  }
  const shown = value.live();
  write(node, slot, shown);
  if (own) {
    own.set(slot, { source: value, shown });
    return;
  }
  slots.set(node, new Map([[slot, { source: value, shown }]]));
  followers.add(new WeakRef(node));
  if (followers.size > sweepAbove) {
    refill(false);
    sweepAbove = Math.max(512, followers.size * 2);
  }
}

/** Writes every following text again in the current language (`rewrite` false: only forgets
 *  what is gone or taken over). */
function refill(rewrite: boolean): void {
  for (const ref of followers) {
    const node = ref.deref();
    const own = node && slots.get(node);
    if (!node || !own) {
      followers.delete(ref);
      continue;
    }
    for (const [slot, s] of own) {
      if (written(node, slot) !== s.shown) {
        own.delete(slot);
      } else if (rewrite) {
        s.shown = s.source.live();
        write(node, slot, s.shown);
      }
    }
    if (own.size === 0) {
      slots.delete(node);
      followers.delete(ref);
    }
  }
}

onLanguageChange(() => refill(true));

/** Sets the element's whole content to `text`, shown literally (a `LiveText` follows the language). */
export function setText(element: Node, text: TextValue): void {
  // Views that write their state on every change set the same text again and again: the text
  // node stays, so a node under the pointer is not swapped between a press and its release.
  const only = element.firstChild && element.firstChild === element.lastChild && element.firstChild.nodeType === Node.TEXT_NODE ? element.firstChild : null;
  const bound = only ? slots.get(only)?.get("") : undefined;
  if (typeof text === "string") {
    if (only && !bound && written(only, "") === text) return;
    element.textContent = text;
    return;
  }
  if (bound && written(only!, "") === bound.shown) {
    if (text.key !== undefined && bound.source.key === text.key) return;
    if (text.key === undefined && bound.source.key === undefined) {
      const shown = text.live();
      if (shown === bound.shown) {
        bound.source = text;
        return;
      }
    }
  }
  const node = document.createTextNode("");
  element.textContent = "";
  element.appendChild(node);
  bind(node, "", text);
}

/** Sets an attribute (a title, placeholder or label) that may follow the language. */
export function setAttr(element: Element, name: string, value: TextValue): void {
  assertNoHandlerAttribute(name);
  bind(element, name, value);
}

/** Creates `tag` with its properties and children; strings become text nodes. */
export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: ElementProps = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (props.className !== undefined) element.className = props.className;
  for (const [name, value] of Object.entries(props.attrs ?? {})) setAttr(element, name, value);
  for (const [type, listener] of Object.entries(props.on ?? {})) {
    if (listener) element.addEventListener(type, listener as EventListener);
  }
  if (props.text !== undefined) setText(element, props.text);
  append(element, ...children);
  return element;
}

/** Appends children to `parent`; strings and live texts become text nodes, empty values are skipped. */
export function append(parent: Node, ...children: Child[]): void {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (typeof child === "string") {
      parent.appendChild(document.createTextNode(child));
    } else if (child instanceof Node) {
      parent.appendChild(child);
    } else {
      const node = parent.appendChild(document.createTextNode(""));
      bind(node, "", child);
    }
  }
}

/** Replaces everything inside `parent` by `children`. */
export function replaceChildren(parent: Element, ...children: Child[]): void {
  parent.replaceChildren();
  append(parent, ...children);
}

/** Replaces what `parent` holds by `children` unless they equal it node for node, keeping its
 *  scroll place; tells whether it replaced. A part rebuilt on every render then costs the engine
 *  no style, layout or paint while it looks the same (and keeps its focus). */
export function replaceChildrenIfChanged(parent: Element, ...children: Child[]): boolean {
  const next = document.createDocumentFragment();
  append(next, ...children);
  const shown = parent.childNodes;
  const fresh = next.childNodes;
  if (shown.length === fresh.length && [...fresh].every((node, i) => node.isEqualNode(shown[i]!))) return false;
  const scrollTop = parent.scrollTop;
  parent.replaceChildren(next);
  if (scrollTop) parent.scrollTop = scrollTop;
  return true;
}

/** The text of `key` with `parts[i]` standing where it says "{i}": for a piece that keeps a look
 *  of its own (a command kept on one line); the rest stays plain text. */
export function textWithParts(key: string, ...parts: Node[]): Node[] {
  const nodes: Node[] = [];
  let rest = text(key);
  for (let m = /\{(\d+)\}/.exec(rest); m; m = /\{(\d+)\}/.exec(rest)) {
    const part = parts[Number(m[1])];
    const before = rest.slice(0, m.index + (part ? 0 : m[0].length));
    if (before) nodes.push(document.createTextNode(before));
    if (part) nodes.push(part);
    rest = rest.slice(m.index + m[0].length);
  }
  if (rest) nodes.push(document.createTextNode(rest));
  return nodes;
}
