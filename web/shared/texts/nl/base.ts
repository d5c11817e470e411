// Dutch texts of the words every view shares and the texts of the back end's error codes.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "ok": "OK",
  "cancel": "Annuleren",
  "close": "Sluiten",
};

export default texts;
