// Simplified Chinese texts of the words every view shares and the texts of the back end's error codes.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "ok": "好",
  "cancel": "取消",
  "close": "关闭",
};

export default texts;
