// English texts of the notification-area panel and menu, quitting, the laptop lid, usage statistics and backups.
// The reference table: every other language follows its keys, order and placeholders.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "menubar.nowPlaying": "Now playing",
  "menubar.nothingPlaying": "Nothing is playing",
  "menubar.play": "Play",
  "menubar.pause": "Pause",
  "menubar.playStation": "Play",
  "menubar.recordings": "Recordings",
  "menubar.recording": "Recording…",
  "menubar.stopAll": "Stop all",
  "menubar.stopRecording": "Stop recording",
  "menubar.record": "Record",
  // {n}: the number of songs saved so far
  "menubar.songsSaved.one": "{n} song saved",
  "menubar.songsSaved.other": "{n} songs saved",
  "menubar.favorites": "Favourites",
  "menubar.noFavorites": "No favourite stations yet",
  "menubar.openApp": "Open Wavecask Studio",
  "menubar.settings": "Settings…",
  "menubar.quit": "Quit",
  "menubar.settingsHeader": "Notification area",
  "menubar.showInMenuBar": "Show icon in the notification area",
  "menubar.keepRunning": "Keep running when the window is closed",
  "menubar.keepRunningHint": "Recordings and schedules carry on in the background. Open the window again from the icon in the notification area.",
  "win.tray.overflowHint": "Don’t see the icon? Some desktops hide it in an overflow menu or only show such icons with an extension.",
  // {0}: the name of the keep-running option, {1}: the settings tab it is on
  "win.quit.recordingsText": "Quitting ends the running recordings. To keep recording with the window closed, turn on “{0}” under {1} in the settings.",
  "win.quit.scheduledTitle": "A scheduled recording is coming up",
  "win.quit.scheduledText": "Scheduled recordings only start while Wavecask Studio is running.",
  // {0}: the name of the keep-running option, {1}: the settings tab it is on
  "win.quit.keepRunningTip": "Tip: turn on “{0}” under {1} to keep it running in the background.",
  "lid.section": "Laptop lid",
  "lid.toggle": "Keep recording with the lid closed",
  "lid.explain": "While a recording runs or is scheduled, closing the lid no longer puts the computer to sleep. Afterwards the usual behaviour returns.",
  "lid.statusOn": "Active: closing the lid won’t put the computer to sleep right now.",
  "lid.statusReady": "Ready: takes effect as soon as a recording runs or is scheduled.",
  "lid.statusNotSetUp": "Not set up",
  "lid.setUp": "Set up",
  "lid.remove": "Remove",
  "lid.failed": "The lid setting could not be changed.",
  "lid.warning": "Keep the laptop ventilated: closed in a bag it can overheat.",
  "lid.offerTitle": "Record with the lid closed?",
  "lid.offerText": "A recording is planned. Should the computer stay awake when you close the lid?",
  "lid.offerYes": "Turn on",
  "lid.offerNo": "Not now",
  // {0}: the name of the keep-running option, {1}: the settings tab it is on
  "win.lid.background": "This only works while the application runs: turn on “{0}” under {1}.",
  "win.lid.managed": "The lid behaviour of this computer is managed by your administrator.",
  "win.lid.modernStandby": "This computer uses a light sleep mode; recordings may still pause briefly when the lid closes.",
  "telemetry.header": "Usage statistics",
  "telemetry.toggle": "Send anonymous usage statistics",
  "telemetry.footnote": "Only the version, the language and how long the application runs are sent – never titles, stations or files.",
  "wc16.backupTitle": "Backup",
  "wc16.backupLabel": "Settings backup",
  "wc16.backupHint": "Save stations, recording options, schedules and settings in one file, or bring them back from one.",
  "wc16.export": "Export…",
  "wc16.import": "Import…",
  "wc16.exportTitle": "Export settings",
  "wc16.exportHint": "Choose what the backup contains.",
  "wc16.exportButton": "Export",
  "wc16.cancel": "Cancel",
  "wc16.exported": "Backup saved.",
  // %@: the error text
  "wc16.exportFailed": "Export failed: %@",
  "wc16.importTitle": "Import settings",
  // %@: when the backup was made
  "wc16.importHint": "Backup from %@. Choose what to bring back.",
  "wc16.importButton": "Import",
  // {0} stations, {1} groups, {2} schedules, {3} station settings
  "wc16.imported": "Imported: {0} stations, {1} groups, {2} schedules and {3} station settings.",
  // %@: the error text
  "wc16.importFailed": "Import failed: %@",
  "wc16.notSaved": "Some of the imported data could not be saved and will be lost when the application ends.",
  "wc16.notABackup": "This file is not a Wavecask Studio backup.",
  "wc16.part.stations": "Favourite stations and groups",
  "wc16.part.stationSettings": "Recording options per station",
  "wc16.part.schedules": "Scheduled recordings",
  "wc16.part.settings": "General settings",
};

export default texts;
