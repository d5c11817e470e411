// The window facilities a page may use besides the application's commands: native dialogs,
// opening an address with the desktop, the page's zoom and the window's full screen. The back
// end grants them per window ("main" gets all of these, the tray panel only the zoom).
import { invokeCommand } from "./bridge";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** The chosen path (several with `multiple`), or null when the user cancelled. */
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return (await invokeCommand("plugin:dialog|open", { options })) as string | string[] | null;
}

/** The chosen folder, or null when cancelled. */
export async function openFolderDialog(title: string, defaultPath?: string): Promise<string | null> {
  const chosen = await openDialog(defaultPath === undefined ? { title, directory: true } : { title, defaultPath, directory: true });
  return typeof chosen === "string" ? chosen : null;
}

export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return (await invokeCommand("plugin:dialog|save", { options })) as string | null;
}

/** Index of the chosen button, or null when the dialog was dismissed. */
export async function messageDialog(
  message: string,
  options: { title?: string; kind?: "info" | "warning" | "error"; buttons?: string[] } = {},
): Promise<number | null> {
  return (await invokeCommand("plugin:dialog|message", { message, ...options })) as number | null;
}

/** Opens an http(s), mailto or tel address with the desktop's default application. */
export async function openUrl(url: string): Promise<void> {
  await invokeCommand("plugin:opener|open_url", { url });
}

/** Sets this page's zoom (1 = 100 %). */
export async function setWebviewZoom(value: number): Promise<void> {
  await invokeCommand("plugin:webview|set_webview_zoom", { value });
}

/** Puts this page's window into full screen or takes it out. */
export async function setWindowFullscreen(on: boolean): Promise<void> {
  await invokeCommand("plugin:window|set_fullscreen", { value: on });
}
