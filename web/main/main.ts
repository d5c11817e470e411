// The main window's page: the texts first (the back end gets them at once), then the frame.
import { setNativeTexts } from "../shared/api";
import { startTexts } from "../shared/texts";
import { startApp } from "./app";
import "./downloader/view";
import "./downloader/youtube";
import "./player/install";
import "./library/install";
import "./radio/install";
import "./recording/retro";
import "./recorder/view";
import "./mediathek/install";
import "./wishlist/install";
import "./podcasts/view";
import "./editor/install";
import { exposeBridge } from "../shared/script-access";
import "./main.css";

exposeBridge();
startTexts(setNativeTexts);
startApp();
