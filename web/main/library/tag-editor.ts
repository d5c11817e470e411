// The tag editor: a sheet with every tag of a track's file. Title, artist, album and genre
// start from the library row; the file's tags then fill what is still empty (a value typed
// meanwhile stays). A refused save shows the error and reopens the editor with the typed values.
import * as api from "../../shared/api";
import { el } from "../../shared/dom";
import { textKey } from "../../shared/texts";
import type { LibraryTrack } from "../../shared/types";
import { openSheet } from "../../shared/ui/sheet";
import { player } from "../player";
import { cancelButton, reload, showError } from "./common";
import { emptyTags, fillEmpty, TAG_FIELDS, type TagField, type TagSet, trimmedTags } from "./rules";

/** Opens the editor of `track`; `typed` are the values of a failed save, shown again as they were. */
export function openTagEditor(track: LibraryTrack, typed?: TagSet): void {
  const filePath = track.filePath;
  if (!filePath) return;
  const inputs = new Map<TagField, HTMLInputElement>();
  const start = typed ?? { ...emptyTags(), title: track.title ?? "", artist: track.artist ?? "", album: track.album ?? "", genre: track.genre ?? "" };
  const field = (key: TagField, label: string) => {
    const input = el("input", { className: "input", attrs: { type: "text", "data-tag": key } });
    input.value = start[key];
    inputs.set(key, input);
    return el("label", { className: `tag-field tag-${key}` }, el("span", { className: "tag-label", text: textKey(label) }), input);
  };
  const compilation = el("input", { attrs: { type: "checkbox", "data-tag": "compilation" } });
  compilation.checked = start.compilation;
  const values = (): TagSet => {
    const out = emptyTags();
    for (const [key, input] of inputs) out[key] = input.value;
    out.compilation = compilation.checked;
    return out;
  };
  openSheet((close) => {
    const save = () => {
      const typedNow = values();
      close();
      player().releaseFile(filePath);
      api.saveAllTags(track.id, filePath, trimmedTags(typedNow)).then(
        () => reload(),
        (err: unknown) => {
          showError(err);
          openTagEditor(track, typedNow);
        },
      );
    };
    const byKey = new Map(TAG_FIELDS);
    const row = (...keys: TagField[]) => el("div", { className: "tag-row" }, ...keys.map((k) => field(k, byKey.get(k)!)));
    return [
      el("h2", { className: "sheet-title", text: textKey("tagEditorTitle") }),
      el(
        "div",
        { className: "tag-form" },
        field("title", "tagTitle"),
        field("artist", "tagArtist"),
        field("album", "tagAlbum"),
        field("albumArtist", "tagAlbumArtist"),
        field("composer", "tagComposer"),
        field("genre", "tagGenre"),
        row("year", "track", "disc"),
        field("comment", "tagComment"),
        el("label", { className: "tag-check" }, compilation, el("span", { text: textKey("tagCompilation") })),
      ),
      el(
        "div",
        { className: "sheet-actions" },
        cancelButton(close),
        el("button", { className: "button primary", text: textKey("save"), attrs: { type: "button", "data-id": "save" }, on: { click: save } }),
      ),
    ];
  }, true, "tag-editor");
  if (typed) return;
  api.readTags<Partial<TagSet>>(filePath).then(
    (file) => {
      const filled = fillEmpty(values(), file);
      for (const [key, input] of inputs) input.value = filled[key];
      compilation.checked = filled.compilation;
    },
    () => {},
  );
}
