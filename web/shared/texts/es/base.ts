// Spanish texts of the words every view shares and the texts of the back end's error codes.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "ok": "Aceptar",
  "cancel": "Cancelar",
  "close": "Cerrar",
};

export default texts;
