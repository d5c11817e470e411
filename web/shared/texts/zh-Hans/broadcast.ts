// Simplified Chinese texts of the broadcast monitor.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
};

export default texts;
