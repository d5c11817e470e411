// Russian texts of the TV archive browser.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
};

export default texts;
