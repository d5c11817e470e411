// Portuguese texts of the podcasts view.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
};

export default texts;
