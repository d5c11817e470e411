// French texts of the words every view shares and the texts of the back end's error codes.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "ok": "OK",
  "cancel": "Annuler",
  "close": "Fermer",
};

export default texts;
