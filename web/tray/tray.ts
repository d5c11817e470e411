// The tray panel's page. The panel itself comes later; loading the shared layer here keeps
// both pages on the same bridge from the start.
import { el, replaceChildren } from "../shared/dom";
import "./tray.css";

const root = document.getElementById("tray");
if (root) replaceChildren(root, el("p", { text: "Wavecask Studio" }));
