// The corner actions right of the search bar: the update button while a version is offered,
// and the community button that alternates between two links.
import type { AppStore } from "../../shared/app-store";
import { el, replaceChildrenIfChanged } from "../../shared/dom";
import { text } from "../../shared/texts";
import { icon } from "../../shared/ui/icons";
import { LINKS, openExternal } from "./links";

const switchEveryMs = 20_000;
const postponeMs = 2_000;
const transitionMs = 700;

interface CommunityLink {
  title: string;
  helpKey: string;
  iconName: string;
  url: string;
}

const communityLinks: CommunityLink[] = [
  { title: "Discord", helpKey: "discordHelp", iconName: "bubble.left.and.bubble.right.fill", url: LINKS.community },
  { title: "YouTube", helpKey: "youtubeHelp", iconName: "play.rectangle", url: LINKS.channel },
];

export class CornerActions {
  readonly element: HTMLElement;
  readonly #updateSlot: HTMLElement;
  readonly #community: HTMLButtonElement;
  #shown = 0;
  #hovered = false;

  constructor(
    private readonly store: AppStore,
    private readonly openUpdate: () => void,
  ) {
    this.#updateSlot = el("span", { className: "corner-update-slot" });
    this.#community = el("button", { className: "corner-button community", attrs: { type: "button", "data-id": "community" } });
    this.#community.addEventListener("click", () => openExternal(communityLinks[this.#shown]!.url));
    this.#community.addEventListener("mouseenter", () => (this.#hovered = true));
    this.#community.addEventListener("mouseleave", () => (this.#hovered = false));
    this.element = el("div", { className: "corner-actions" }, this.#updateSlot, this.#community);
    this.#scheduleSwitch(switchEveryMs);
  }

  #scheduleSwitch(ms: number): void {
    setTimeout(() => {
      if (this.#hovered || document.activeElement === this.#community) {
        this.#scheduleSwitch(postponeMs);
        return;
      }
      this.#community.classList.add("switching");
      setTimeout(() => {
        this.#shown = (this.#shown + 1) % communityLinks.length;
        this.#community.classList.remove("switching");
        this.render();
      }, transitionMs);
      this.#scheduleSwitch(switchEveryMs);
    }, ms);
  }

  render(): void {
    const link = communityLinks[this.#shown]!;
    const help = text(link.helpKey);
    this.#community.title = help;
    this.#community.setAttribute("aria-label", `${link.title}: ${help}`);
    // Drawn again on every render of the frame: unchanged, the page is left as it is.
    replaceChildrenIfChanged(this.#community, icon(link.iconName, 16), el("span", { text: link.title }));
    const update = this.store.update;
    if (!update) {
      replaceChildrenIfChanged(this.#updateSlot);
      return;
    }
    const label = text("updateButtonHelp", update.version);
    replaceChildrenIfChanged(
      this.#updateSlot,
      el("button", { className: "corner-button update", attrs: { type: "button", title: label, "aria-label": label, "data-id": "update" }, on: { click: this.openUpdate } }, icon("arrow.up.circle.fill", 16)),
    );
  }
}
