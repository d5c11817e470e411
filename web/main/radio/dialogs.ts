// The station dialogs: the station editor (with the stream probe), the logo sheet, the group
// dialog and the removal dialog.
import * as api from "../../shared/api";
import { el } from "../../shared/dom";
import { currentLanguage, text, textKey } from "../../shared/texts";
import type { Station } from "../../shared/types";
import { openSheet, promptDialog } from "../../shared/ui/sheet";
import { hasOwnLogo, stationGroups, stationLogo } from "../../shared/ui/station-meta";
import { loadImage } from "../../shared/ui/tiles";
import { showToast } from "../../shared/ui/toast";
import { cancelButton, sheetButton, showError } from "../library/common";
import { player } from "../player";
import { countryOptions } from "./countries";
import { scaledLogo } from "./logo";
import { bitrateCodec, editedStation, isStreamAddress, type Probe, removalDecision, type RemovalFrom } from "./rules";
import { recentStations } from "../player/recent-stations";
import { favourites } from "./stores";

const PROBE_DELAY_MS = 500;

/** The station editor: `station` to edit one, null to add a custom station. */
export function openStationEditor(station: Station | null, hooks: { record?: (s: Station) => void } = {}): void {
  const address = el("input", { className: "input", attrs: { type: "url", "data-id": "station-address" } });
  const name = el("input", { className: "input", attrs: { type: "text", "data-id": "station-name" } });
  const country = el("select", { className: "input", attrs: { "data-id": "station-country" } });
  const detection = el("p", { className: "secondary detect-line", attrs: { "data-id": "station-detect" } });
  address.value = station?.streamUrl ?? "";
  name.value = station?.name ?? "";
  const options = countryOptions(currentLanguage());
  country.appendChild(el("option", { text: textKey("wc16.countryNone"), attrs: { value: "" } }));
  const stored = station?.country ?? "";
  if (stored && !options.some((o) => o.value === stored)) country.appendChild(el("option", { text: stored, attrs: { value: stored } }));
  for (const o of options) country.appendChild(el("option", { text: o.label, attrs: { value: o.value } }));
  country.value = stored;

  let probe: Probe | null = station && (station.bitrate || station.codec) ? { bitrate: station.bitrate, codec: station.codec } : null;
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const runProbe = () => {
    const url = address.value.trim();
    if (!isStreamAddress(url)) return;
    const mine = ++generation;
    detection.textContent = text("wc16.detecting");
    api.stationProbe<Probe>(url).then(
      (answer) => {
        if (mine !== generation) return;
        probe = answer ?? {};
        if (!name.value.trim() && answer?.name) name.value = answer.name;
        const line = bitrateCodec(answer?.bitrate, answer?.codec);
        detection.textContent = line ? text("wc16.detected", line) : text("wc16.detectNone");
      },
      () => {
        if (mine === generation) detection.textContent = text("wc16.detectNone");
      },
    );
  };
  address.addEventListener("input", () => {
    if (timer) clearTimeout(timer);
    probe = null;
    timer = setTimeout(runProbe, PROBE_DELAY_MS);
  });
  const build = () => editedStation({ address: address.value, name: name.value, country: country.value }, station, probe);

  openSheet((close) => {
    const save = () => {
      if (!isStreamAddress(address.value)) {
        address.focus();
        return;
      }
      const next = build();
      close();
      if (station) {
        api.stationUpdate<Station>(station.id, next).then(
          (saved) => {
            recentStations.replace(station.id, saved ?? next);
            showToast(textKey("wc16.stationSaved"));
          },
          (err: unknown) => showError(err),
        );
      } else {
        // Kept among the favourites; it joins the recently played stations once it plays.
        const adding = favourites.has(next.id) ? Promise.resolve(true) : api.favoriteStationsToggle(next);
        adding.then(
          () => showToast(textKey("wc16.stationAdded")),
          (err: unknown) => showError(err),
        );
      }
    };
    const extra: Node[] = [];
    if (!station) {
      const valid = (then: (s: Station) => void) => () => {
        if (!isStreamAddress(address.value)) return address.focus();
        then(build());
      };
      extra.push(
        el("button", { className: "button", text: textKey("play"), attrs: { type: "button", "data-id": "station-play" }, on: { click: valid((s) => player().playStation(s)) } }),
        el("button", { className: "button", text: textKey("record"), attrs: { type: "button", "data-id": "station-record" }, on: { click: valid((s) => hooks.record?.(s)) } }),
      );
    }
    return [
      el("h2", { className: "sheet-title", text: textKey(station ? "wc16.editStationTitle" : "addCustomStationTitle") }),
      ...(station ? [] : [el("p", { className: "sheet-message", text: textKey("addCustomStationHint") })]),
      // Each field named above it: once filled (an edited station) a placeholder would no longer say which is which.
      el("div", { className: "tag-form" }, field("customStationURLPlaceholder", address), field("customStationNamePlaceholder", name), field("wc16.country", country), detection),
      el(
        "div",
        { className: "sheet-actions" },
        ...extra,
        cancelButton(close),
        el("button", { className: "button primary", text: textKey("wc16.save"), attrs: { type: "button", "data-id": "station-save", ...(station ? {} : { title: textKey("wc16.saveHelp") }) }, on: { click: save } }),
      ),
    ];
  }, true, "station-editor");
  setTimeout(() => (station ? name : address).focus(), 30);
  if (station && !probe) runProbe();
}

function field(label: string, control: HTMLElement): HTMLElement {
  return el("label", { className: "tag-field" }, el("span", { className: "tag-label", text: textKey(label) }), control);
}

/** The logo sheet: a file scaled to 256 px or an http(s) image address. */
export function openLogoSheet(station: Station): void {
  const preview = el("img", { className: "logo-preview", attrs: { alt: "", width: "96", height: "96", referrerpolicy: "no-referrer" } });
  const current = stationLogo(station);
  if (current) preview.src = current;
  const own = hasOwnLogo(station.id) ? current : null;
  const file = el("input", { attrs: { type: "file", accept: "image/png,image/jpeg,image/webp,image/gif", "data-id": "logo-file", hidden: "" } });
  const url = el("input", { className: "input", attrs: { type: "url", placeholder: textKey("radio.logo.urlPlaceholder"), "data-id": "logo-url" } });
  if (own && /^https?:\/\//i.test(own)) url.value = own;
  const note = el("p", { className: "secondary", attrs: { "data-id": "logo-note" } });
  let chosen: string | null = null;
  const invalid = () => {
    chosen = null;
    note.textContent = text("radio.logo.invalid");
  };
  file.addEventListener("change", () => {
    const picked = file.files?.[0];
    if (!picked) return;
    scaledLogo(picked).then(
      (data) => {
        chosen = data;
        preview.src = data;
        note.textContent = "";
      },
      invalid,
    );
  });
  url.addEventListener("change", () => {
    const value = url.value.trim();
    if (!/^https?:\/\/.+/i.test(value)) return invalid();
    loadImage(value).then(
      () => {
        chosen = value;
        preview.src = value;
        note.textContent = "";
      },
      invalid,
    );
  });
  openSheet((close) => [
    el("h2", { className: "sheet-title", text: textKey("radio.logo.title", station.name) }),
    el("div", { className: "logo-box" }, preview),
    el("button", { className: "button", text: textKey("radio.logo.chooseFile"), attrs: { type: "button", "data-id": "logo-choose" }, on: { click: () => file.click() } }),
    file,
    url,
    note,
    el(
      "div",
      { className: "sheet-actions" },
      sheetButton(text("radio.logo.reset"), "logo-reset", () => {
        close();
        void api.stationLogoSet(station.id, null).catch(() => {});
      }, "", own ? {} : { disabled: "" }),
      cancelButton(close),
      sheetButton(text("radio.logo.save"), "logo-save", () => {
        if (!chosen || chosen === own || chosen === station.favicon) return close();
        api.stationLogoSet(station.id, chosen).then(
          (ok) => (ok === false ? invalid() : close()),
          () => invalid(),
        );
      }, "primary"),
    ),
  ], false, "logo-sheet");
}

/** The group dialog: a new group (with a station) or a renamed one. */
export function openGroupDialog(options: { station?: Station; rename?: { id: string; name: string } }): void {
  const { station, rename } = options;
  promptDialog({
    title: rename ? text("radio.group.renameTitle") : station ? `${text("radio.group.newTitle")} · ${station.name}` : text("radio.group.newTitle"),
    placeholder: textKey("radio.group.namePlaceholder"),
    value: rename?.name ?? "",
    maxLength: 60,
    confirmLabel: text(rename ? "radio.group.renameConfirm" : "radio.group.create"),
    onConfirm: (name) => {
      const call = rename ? api.stationGroupRename(rename.id, name) : api.stationGroupCreate(name, station ?? null);
      void call.catch(() => {});
    },
  });
}

/** Removes a station from the recent list or the favourites, asking only when it is also
 *  kept elsewhere. */
export function removeStation(station: Station, from: RemovalFrom): void {
  const inGroup = stationGroups().some((g) => g.stationIds.includes(station.id));
  const decision = removalDecision(from, favourites.has(station.id), inGroup);
  const forget = (alsoFavourites: boolean, alsoGroups: boolean) => {
    if (from === "recent") recentStations.remove(station.id);
    const favs = from === "favorites" || alsoFavourites;
    if (favs || alsoGroups) void api.stationForget(station.id, favs, alsoGroups).catch(() => {});
  };
  if (!decision.ask) {
    forget(false, false);
    return;
  }
  const favBox = el("input", { attrs: { type: "checkbox", "data-id": "remove-favourites" } });
  const groupBox = el("input", { attrs: { type: "checkbox", "data-id": "remove-groups" } });
  groupBox.checked = decision.groupsBoxChecked;
  openSheet((close) => [
    el("h2", { className: "sheet-title", text: textKey("wc16.removeTitle") }),
    el("p", { className: "sheet-message", text: station.name }),
    ...(decision.showFavouritesBox ? [el("label", { className: "tag-check" }, favBox, el("span", { text: textKey("wc16.removeAlsoFavorites") }))] : []),
    ...(decision.showGroupsBox ? [el("label", { className: "tag-check" }, groupBox, el("span", { text: textKey("wc16.removeAlsoGroups") }))] : []),
    el(
      "div",
      { className: "sheet-actions" },
      cancelButton(close),
      sheetButton(text("wc16.remove"), "remove-confirm", () => {
        close();
        forget(decision.showFavouritesBox && favBox.checked, decision.showGroupsBox && groupBox.checked);
      }, "destructive"),
    ),
  ], false, "remove-station");
}
