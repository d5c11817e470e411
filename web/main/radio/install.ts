// Puts the radio views in place at the "radio" feature: the favourite stations, the station
// search behind the search bar, the views, Ctrl+D (star the playing station) and Delete
// (remove the selected favourite).
import * as api from "../../shared/api";
import { text } from "../../shared/texts";
import { isMenuOpen } from "../../shared/ui/menu";
import { isDialogOpen } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import { addFeatureSetup, shortcuts, store } from "../app";
import { player } from "../player";
import { globeView } from "../globe/view";
import { registerStationSearch } from "../shell/search-bar";
import { registerDestinationView } from "../shell/views";
import { removeStation } from "./dialogs";
import { StationSearchController } from "./search";
import { favourites } from "./stores";
import { registerRadioViews, shownFavourites } from "./views";

const search = new StationSearchController(store);
registerStationSearch(search);
registerRadioViews(search);

addFeatureSetup("radio", () => {
  favourites.changed.subscribe(() => store.emit());
  favourites.start();
  shortcuts.register({
    key: "d",
    ctrl: true,
    inTextFields: true,
    handler: (event) => {
      const station = player().currentStation;
      if (event.repeat || isDialogOpen() || !station) return false;
      api.favoriteStationsToggle(station).then(
        (added) => showToast(`${text(added ? "fav.added" : "fav.removed")}: ${station.name}`, { iconName: added ? "star.fill" : "star", ms: 1800 }),
        () => {},
      );
      return true;
    },
  });
  shortcuts.register({
    key: "Delete",
    handler: (event) => {
      const view = shownFavourites();
      if (event.repeat || !view || isDialogOpen() || isMenuOpen()) return false;
      const station = view.selectedShown();
      if (!station) return false;
      if (favourites.has(station.id)) removeStation(station, "favorites");
      else void api.favoriteStationsRemove(station.id).catch(() => {});
      return true;
    },
  });
});

registerDestinationView("globe", (s) => globeView(s));
