// English texts of the window frame: sidebar, search bar, help and the missing-tools screen.
// The reference table: every other language follows its keys, order and placeholders.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Globe",
  "sidebarRadio": "Radio",
  "sidebarPodcasts": "Podcasts",
  "sidebarConverter": "Converter",
  "sidebarLibrary": "Library",
  "sidebarRecentlyAdded": "Recently Added",
  "sidebarTracks": "Songs",
  "sidebarPlaylists": "Playlists",
  "sidebarSettings": "Settings",
  "sidebar.show": "Show sidebar",
  "sidebar.hide": "Hide sidebar",
  "searchPlaceholder": "Search library and YouTube",
  "win.help": "Help",
  "win.keyCtrl": "Ctrl",
  "helpOpenWebsite": "Visit the website",
  "helpYouTube": "Video tutorials",
  "helpOpenYouTube": "Open the YouTube channel",
  "helpContactSupport": "Contact support",
  "discordHelp": "Join the community chat",
  "youtubeHelp": "Watch tips and tutorials on YouTube",
  // %@: the version on offer
  "updateButtonHelp": "Version %@ is available – click for details",
  "depsMissingTitle": "A few helpers are missing",
  "depsMissingSubtitle": "Recording, converting and downloading need ffmpeg and yt-dlp. Without them, those features stay unavailable.",
  "depsFFmpegDesc": "Records, converts and edits audio",
  "depsYtdlpDesc": "Downloads videos and audio from the web",
  "depsFound": "Found",
  "depsCheckAgain": "Check again",
  "depsContinueAnyway": "Continue anyway",
  "depsDownload": "Download",
  "depsCopyBinaries": "Install ffmpeg and yt-dlp with your package manager, then check again.",
};

export default texts;
