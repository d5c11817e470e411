// Italian texts of the player bar, transitions, audio output and the sleep timer.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
};

export default texts;
