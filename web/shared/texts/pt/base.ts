// Portuguese texts of the words every view shares and the texts of the back end's error codes.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "ok": "OK",
  "cancel": "Cancelar",
  "close": "Fechar",
};

export default texts;
