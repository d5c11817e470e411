// The main window's page. For now it only shows who it is talking to: the product name and
// the version the back end reports.
import { invokeCommand } from "../shared/bridge";
import { el, replaceChildren, setText } from "../shared/dom";
import { errorText } from "../shared/errors";
import "./main.css";

const productName = "Wavecask Studio";

function versionOf(info: unknown): string {
  const version = (info as { version?: unknown } | null)?.version;
  return typeof version === "string" ? version : "";
}

const root = document.getElementById("app");
if (root) {
  const version = el("p", { className: "version", attrs: { "data-role": "version" } });
  replaceChildren(root, el("h1", { text: productName }), version);
  invokeCommand("app_info").then(
    (info) => setText(version, versionOf(info)),
    (err: unknown) => setText(version, errorText(err)),
  );
}
