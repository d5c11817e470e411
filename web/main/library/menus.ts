// The track menus (one track, several tracks) and their actions: play, add to playlist, show
// in the file manager, rename, tag editor, metadata reload and delete. A refused action shows
// the back end's error as a toast; every change is followed by a library reload.
import * as api from "../../shared/api";
import { pluralText, text, textKey } from "../../shared/texts";
import type { LibraryTrack } from "../../shared/types";
import type { MenuItem } from "../../shared/ui/menu";
import { confirmDialog, promptDialog } from "../../shared/ui/sheet";
import { clearCoverArtCache } from "../../shared/ui/tiles";
import { showToast } from "../../shared/ui/toast";
import { store } from "../app";
import { hasKeptOriginal, markKeptOriginal, openTrim } from "../editor/panel";
import { openSendDialog } from "../peer/send-dialog";
import { player } from "../player";
import { playFrom, reload, showError } from "./common";
import { metadataReloadMessage } from "./rules";
import { openTagEditor } from "./tag-editor";

async function addAll(playlistId: number, tracks: readonly LibraryTrack[]): Promise<void> {
  try {
    for (const t of tracks) await api.addTrackToPlaylist(playlistId, t.id);
  } catch (err) {
    showError(err);
  }
  await reload();
}

/** "addToPlaylist" with "newPlaylistMenu" (a prompt, then `create_playlist`) and one entry per
 *  playlist; `add` puts the items into the chosen playlist. */
export function playlistChoiceItem(add: (playlistId: number) => Promise<void>): MenuItem {
  const submenu: MenuItem[] = [
    {
      label: text("newPlaylistMenu"),
      id: "new-playlist",
      action: () =>
        promptDialog({
          title: textKey("newPlaylistAlertTitle"),
          placeholder: textKey("playlistNamePlaceholder"),
          confirmLabel: text("create"),
          onConfirm: (name) => {
            api.createPlaylist(name).then(
              (id) => add(Number(id)),
              (err: unknown) => showError(err),
            );
          },
        }),
    },
  ];
  if (store.playlists.length > 0) submenu.push({ separator: true });
  for (const p of store.playlists) submenu.push({ label: p.name, id: `add-to-${p.id}`, action: () => void add(p.id) });
  return { label: text("addToPlaylist"), iconName: "music.note.list", submenu, id: "add-to-playlist" };
}

function addToPlaylistItem(tracks: readonly LibraryTrack[]): MenuItem {
  return playlistChoiceItem((id) => addAll(id, tracks));
}

let reloadingMetadata = false;

export async function reloadMetadata(tracks: readonly LibraryTrack[]): Promise<void> {
  if (reloadingMetadata) return;
  reloadingMetadata = true;
  const withFile = tracks.filter((t) => t.filePath);
  let failed = 0;
  try {
    for (const t of withFile) {
      try {
        await api.refreshMetadata(t.id);
      } catch {
        failed++;
      }
    }
    clearCoverArtCache();
    await reload();
    showToast(metadataReloadMessage(withFile.length, failed, text, pluralText));
  } finally {
    reloadingMetadata = false;
  }
}

/** Deletes tracks one by one; the player stops first when it plays one of them, so no file
 *  is deleted under it. */
export async function deleteTracks(tracks: readonly LibraryTrack[]): Promise<void> {
  const p = player();
  const current = p.currentTrack?.id;
  if (tracks.some((t) => t.id === current)) p.stop();
  try {
    for (const t of tracks) {
      if (t.filePath) p.releaseFile(t.filePath);
      await api.deleteTrack(t.id, !!t.filePath);
    }
  } catch (err) {
    showError(err);
  }
  await reload();
}

function renameItem(track: LibraryTrack): MenuItem {
  return {
    label: text("rename"),
    id: "rename",
    action: () =>
      promptDialog({
        title: textKey("renameAlertTitle"),
        placeholder: textKey("renameTitlePlaceholder"),
        value: track.title,
        confirmLabel: text("rename"),
        onConfirm: (newTitle) => {
          if (track.filePath) player().releaseFile(track.filePath);
          api.renameTrack(track.id, newTitle).then(
            () => reload(),
            (err: unknown) => showError(err),
          );
        },
      }),
  };
}

async function restoreOriginal(track: LibraryTrack, file: string): Promise<void> {
  player().releaseFile(file);
  try {
    const restored = await api.restoreOriginal<{ filePath: string; duration: number }>(track.id, file);
    markKeptOriginal(track.id, false);
    await reload();
    showToast(`${text("restoreOriginal")} · ${restored.filePath.split("/").pop() ?? ""}`);
  } catch (err) {
    showError(err);
  }
}

/** The delete item, confirmed with `label` as title and `message`. */
function deleteItem(tracks: readonly LibraryTrack[], label: string, message: string): MenuItem {
  return {
    label,
    destructive: true,
    id: "delete",
    action: () =>
      confirmDialog({ title: label, message, confirmLabel: text("deleteOnly"), destructive: true, onConfirm: () => void deleteTracks(tracks) }),
  };
}

/** The menu of one track; `list` is what "play" queues, `withDelete` adds the delete item. */
export function singleTrackMenu(track: LibraryTrack, list: readonly LibraryTrack[], withDelete: boolean): MenuItem[] {
  const items: MenuItem[] = [{ label: text("play"), iconName: "play.fill", id: "play", disabled: !track.filePath, action: () => playFrom(list, track) }, { separator: true }, addToPlaylistItem([track])];
  const file = track.filePath;
  if (file) items.push({ label: text("sendToPhone"), iconName: "square.and.arrow.up", id: "send-to-phone", action: () => openSendDialog([track]) });
  if (file) items.push({ label: text("showInFinder"), id: "show-in-finder", action: () => void api.revealInExplorer(file).catch(showError) });
  if (file) {
    items.push({ label: text("trim"), iconName: "scissors", id: "trim", action: () => openTrim(track) });
    if (hasKeptOriginal(track.id)) items.push({ label: text("restoreOriginal"), id: "restore-original", action: () => void restoreOriginal(track, file) });
    // Asked in the background: the item shows from the next opening on.
    void api.hasBackup(file).then((kept) => markKeptOriginal(track.id, kept), () => {});
  }
  items.push(renameItem(track));
  if (file) {
    items.push({ label: text("tagEditor"), id: "tag-editor", action: () => openTagEditor(track) });
    items.push({ label: text("metadataReload"), id: "metadata-reload", action: () => void reloadMetadata([track]) });
  }
  if (withDelete) items.push({ separator: true }, deleteItem([track], text(file ? "deleteWithFile" : "deleteOnly"), track.title));
  return items;
}

/** The menu of several selected tracks, in selection order. */
export function severalTracksMenu(tracks: readonly LibraryTrack[], withDelete: boolean): MenuItem[] {
  const count = ` (${tracks.length})`;
  const items: MenuItem[] = [addToPlaylistItem(tracks)];
  const files = tracks.filter((t) => t.filePath);
  if (files.length > 0) {
    const first = files[0]!.filePath!;
    items.push({ label: text("sendToPhone") + count, iconName: "square.and.arrow.up", id: "send-to-phone", action: () => openSendDialog(tracks) });
    items.push({ label: text("showInFinder") + count, id: "show-in-finder", action: () => void api.revealInExplorer(first).catch(showError) });
    items.push({ label: text("metadataReload") + count, id: "metadata-reload", action: () => void reloadMetadata(tracks) });
  }
  if (withDelete) items.push({ separator: true }, deleteItem(tracks, text(files.length > 0 ? "deleteWithFile" : "deleteOnly") + count, String(tracks.length)));
  return items;
}
