// Dutch texts of the settings view and updates.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
};

export default texts;
