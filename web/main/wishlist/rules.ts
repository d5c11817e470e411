// The wishlist view's pure rules: the normal form that decides the add button, and the request
// counter that drops answers overtaken by a newer request or an event.

const COMBINING = /[\u0300-\u036f\u1ab0-\u1aff\u1dc0-\u1dff\u20d0-\u20ff\ufe20-\ufe2f]/g;

/** Lower-cased, accents removed, "ß" as "ss", "&" as " and ", apostrophes dropped, words joined by blanks. */
export function normalizeWishText(text: string): string {
  const plain = text.toLowerCase().normalize("NFD").replace(COMBINING, "").normalize("NFC");
  const replaced = plain.replaceAll("ß", "ss").replaceAll("&", " and ").replace(/['\u2019]/g, "");
  return replaced.split(/[^\p{L}\p{N}]+/u).filter(Boolean).join(" ");
}

/** The add button is enabled when artist and song together have at least two letters or digits;
 *  an "&" counts only between words (alone it would read "and" and match every such title). */
export function canAddWish(artist: string, title: string): boolean {
  return [...normalizeWishText(`${artist} ${title}`.replaceAll("&", " "))].length >= 2;
}

/** Numbers requests; an answer counts only when nothing newer (request or event) came since. */
export class RequestCounter {
  #latest = 0;
  next(): number {
    return ++this.#latest;
  }
  /** An event arrived: every answer still on its way is stale. */
  event(): void {
    this.#latest++;
  }
  current(ticket: number): boolean {
    return ticket === this.#latest;
  }
}
