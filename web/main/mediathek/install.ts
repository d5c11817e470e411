// Puts the Mediathek in place at its feature: the kept view module with its own search.
import { addFeatureSetup, store } from "../app";
import { text } from "../../shared/texts";
import { registerViewModule } from "../shell/views";
import { buildMediathekView, leaveMediathekView, mediathekSearchInput, refreshMediathekView, startMediathek } from "./view";

addFeatureSetup("mediathek", () => {
  startMediathek();
  registerViewModule("mediathek", {
    persistent: true,
    render: buildMediathekView,
    refresh: refreshMediathekView,
    search: { placeholder: () => text("mediathek.searchPlaceholder"), onInput: mediathekSearchInput },
  });
  let shown = store.destination.kind === "mediathek";
  store.subscribe(() => {
    const now = store.destination.kind === "mediathek";
    if (shown && !now) leaveMediathekView();
    shown = now;
  });
});
