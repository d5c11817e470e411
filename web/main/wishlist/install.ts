// Puts the wishlist in place at the radio feature: the kept view module, fetched on entry.
import { addFeatureSetup } from "../app";
import { registerViewModule } from "../shell/views";
import { buildWishlistView, refreshWishlistView, startWishlist } from "./view";

addFeatureSetup("radio", () => {
  startWishlist();
  registerViewModule("wishlist", { persistent: true, render: buildWishlistView, refresh: refreshWishlistView, search: null });
});
