// Russian texts of stations, favourites, recordings, schedules, the wishlist, the recorder and the globe.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
};

export default texts;
