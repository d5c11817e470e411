// The maker's addresses that the help menu and the community button open. A new-window
// navigation to http(s) is handed to the desktop's default browser by the window host.
export const LINKS = {
  website: "https://wavecask.example/",
  tutorials: "https://wavecask.example/videos",
  support: "mailto:support@wavecask.example",
  community: "https://wavecask.example/community",
  channel: "https://wavecask.example/channel",
} as const;

export function openExternal(url: string): void {
  window.open(url, "_blank", "noopener");
}
