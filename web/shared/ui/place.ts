// Where floating elements go: pure rules, so they are tested without a page.

export interface Size {
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

/** A menu at a point, moved so that it stays 8 px inside the right and bottom edges and at
 *  least 6 px from the left and top. */
export function placeMenu(at: Point, menu: Size, view: Size): Point {
  const x = Math.max(6, Math.min(at.x, view.width - menu.width - 8));
  const y = Math.max(6, Math.min(at.y, view.height - menu.height - 8));
  return { x, y };
}

/** A submenu beside its item, never over it: at the item's right edge minus 4 px and its top
 *  minus 5 px; where the window has no room for it there, ending at the item's left edge plus
 *  4 px instead (on the side with more room when neither fits), kept inside the window like a
 *  menu. */
export function placeSubmenu(item: { left: number; right: number; top: number }, menu: Size, view: Size): Point {
  const rightOf = item.right - 4;
  const leftOf = item.left + 4 - menu.width;
  const roomRight = view.width - 8 - rightOf;
  const roomLeft = item.left + 4 - 6;
  const x = roomRight >= menu.width || roomRight >= roomLeft ? rightOf : leftOf;
  return placeMenu({ x, y: item.top - 5 }, menu, view);
}

/** A popover centred above its anchor with a 10 px gap, kept 8 px inside the window. */
export function placePopover(
  anchor: { left: number; top: number; width: number },
  popover: Size,
  view: Size,
): Point {
  const centred = anchor.left + anchor.width / 2 - popover.width / 2;
  const x = Math.max(8, Math.min(centred, view.width - popover.width - 8));
  const y = Math.max(8, Math.min(anchor.top - 10 - popover.height, view.height - popover.height - 8));
  return { x, y };
}
