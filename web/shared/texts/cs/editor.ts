// Czech texts of the trim and enhance editor, the equaliser, tags and metadata.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
};

export default texts;
