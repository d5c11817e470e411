// Context menus: one open at a time, with notes, separators, checked, disabled and
// destructive items and one level of submenus at a time.
import { el } from "../dom";
import { icon } from "./icons";
import { placeMenu, placeSubmenu } from "./place";
import { placeFixed } from "./page-zoom";

export interface MenuItem {
  label?: string;
  iconName?: string;
  checked?: boolean;
  disabled?: boolean;
  destructive?: boolean;
  /** A heading that cannot be clicked. */
  note?: boolean;
  separator?: boolean;
  submenu?: MenuItem[];
  action?: () => void;
  /** A stable name for tests and automation (data-id). */
  id?: string;
}

const submenuCloseMs = 320;

let openMenus: HTMLElement[] = [];
let submenuTimer: ReturnType<typeof setTimeout> | null = null;
let globalHandlersInstalled = false;

/** Places `menu` at a point (or beside the item `sub`) given in the window's pixels, as pointer
 *  events and element boxes tell them. */
function place(menu: HTMLElement, at: { x: number; y: number }, sub?: { left: number; right: number; top: number }): void {
  placeFixed(menu, (toPage, size, view) =>
    sub
      ? placeSubmenu({ left: toPage(sub.left), right: toPage(sub.right), top: toPage(sub.top) }, size, view)
      : placeMenu({ x: toPage(at.x), y: toPage(at.y) }, size, view));
}

/** Whether a menu is open. */
export function isMenuOpen(): boolean {
  return openMenus.some((m) => m.isConnected);
}

export function closeMenus(): void {
  if (submenuTimer) clearTimeout(submenuTimer);
  submenuTimer = null;
  for (const menu of openMenus) menu.remove();
  openMenus = [];
}

function closeSubmenus(parent: HTMLElement): void {
  const index = openMenus.indexOf(parent);
  for (const menu of openMenus.splice(index + 1)) menu.remove();
}

function installGlobalHandlers(): void {
  if (globalHandlersInstalled) return;
  globalHandlersInstalled = true;
  document.addEventListener(
    "mousedown",
    (event) => {
      if (!isMenuOpen()) return;
      const target = event.target as Node | null;
      if (target && openMenus.some((m) => m.contains(target))) return;
      closeMenus();
    },
    true,
  );
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Escape" && isMenuOpen()) {
        event.preventDefault();
        event.stopPropagation();
        closeMenus();
      }
    },
    true,
  );
}

function keepSubmenu(): void {
  if (submenuTimer) clearTimeout(submenuTimer);
  submenuTimer = null;
}

function leaveSubmenu(parent: HTMLElement): void {
  keepSubmenu();
  submenuTimer = setTimeout(() => closeSubmenus(parent), submenuCloseMs);
}

function buildMenu(items: readonly MenuItem[], level: number): HTMLElement {
  const menu = el("div", { className: "menu", attrs: { role: "menu", "data-level": String(level) } });
  for (const item of items) {
    if (item.separator) {
      menu.appendChild(el("div", { className: "menu-separator", attrs: { role: "separator" } }));
      continue;
    }
    if (item.note) {
      menu.appendChild(el("div", { className: "menu-note", text: item.label ?? "" }));
      continue;
    }
    const classes = ["menu-item"];
    if (item.disabled) classes.push("disabled");
    if (item.destructive) classes.push("destructive");
    if (item.submenu) classes.push("has-submenu");
    const attrs: Record<string, string> = { type: "button", role: item.checked === undefined ? "menuitem" : "menuitemcheckbox" };
    if (item.checked !== undefined) attrs["aria-checked"] = String(item.checked);
    if (item.disabled) attrs["aria-disabled"] = "true";
    if (item.id) attrs["data-id"] = item.id;
    const button = el(
      "button",
      { className: classes.join(" "), attrs },
      item.iconName ? icon(item.iconName, 14, "menu-icon") : el("span", { className: "menu-icon-space" }),
      el("span", { className: "menu-label", text: item.label ?? "" }),
      item.checked ? icon("checkmark", 14, "menu-check") : null,
      item.submenu ? icon("chevron.right", 12, "menu-chevron") : null,
    );
    if (item.disabled) button.disabled = true;
    if (item.submenu) {
      const submenu = item.submenu;
      button.addEventListener("mouseenter", () => {
        keepSubmenu();
        closeSubmenus(menu);
        const sub = buildMenu(submenu, level + 1);
        sub.addEventListener("mouseenter", keepSubmenu);
        sub.addEventListener("mouseleave", () => leaveSubmenu(menu));
        document.body.appendChild(sub);
        openMenus.push(sub);
        const rect = button.getBoundingClientRect();
        place(sub, { x: 0, y: 0 }, { left: rect.left, right: rect.right, top: rect.top });
      });
      button.addEventListener("mouseleave", () => leaveSubmenu(menu));
    } else {
      button.addEventListener("mouseenter", () => {
        if (openMenus.indexOf(menu) < openMenus.length - 1) leaveSubmenu(menu);
      });
      button.addEventListener("click", () => {
        if (item.disabled) return;
        closeMenus();
        item.action?.();
      });
    }
    menu.appendChild(button);
  }
  return menu;
}

/** Opens a menu at a point of the window, closing every other menu. */
export function openMenu(x: number, y: number, items: readonly MenuItem[]): HTMLElement {
  closeMenus();
  installGlobalHandlers();
  const menu = buildMenu(items, 0);
  document.body.appendChild(menu);
  openMenus.push(menu);
  place(menu, { x, y });
  return menu;
}

/** Opens the menu built at that moment on the context-menu gesture of `element`. */
export function attachMenu(element: HTMLElement, build: () => readonly MenuItem[]): void {
  element.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    event.stopPropagation();
    const items = build();
    if (items.length > 0) openMenu(event.clientX, event.clientY, items);
  });
}
