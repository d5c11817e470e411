// All Dutch tables, by area.
import type { LanguageTables } from "../area";
import base from "./base";
import broadcast from "./broadcast";
import common from "./common";
import editor from "./editor";
import mediathek from "./mediathek";
import player from "./player";
import podcasts from "./podcasts";
import radio from "./radio";
import shell from "./shell";
import systemA from "./system-a";
import systemB from "./system-b";

const tables: LanguageTables = {
  common,
  base,
  broadcast,
  editor,
  mediathek,
  player,
  podcasts,
  radio,
  shell,
  "system-a": systemA,
  "system-b": systemB,
};

export default tables;
