import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { playlistTracks, sendableTracks, sendFailureText } from "../main/peer/send-dialog";
import type { LibraryTrack, Playlist, PlaylistEntry } from "../shared/types";

function track(id: number, filePath: string | null): LibraryTrack {
  return { id, title: `T${id}`, artist: "A", album: "B", duration: 60, dateAdded: 0, isFavorite: false, genre: "", playCount: 0, source: "local", station: null, filePath };
}

describe("send to device", () => {
  test("a playlist sends its linked tracks in entry order; tracks without a file stay home", () => {
    const entry = (id: number, sortOrder: number, t: LibraryTrack | null): PlaylistEntry => ({
      id, playlistId: 1, title: "", artist: "", duration: 0, youtubeVideoId: null, sortOrder, linkedTrackId: t?.id ?? null, track: t,
    });
    const playlist: Playlist = { id: 1, name: "Mix", dateCreated: 0, entries: [entry(1, 2, track(3, "/m/c.mp3")), entry(2, 0, track(1, "/m/a.mp3")), entry(3, 1, null), entry(4, 3, track(4, null))] };
    const linked = playlistTracks(playlist);
    assert.deepEqual(linked.map((t) => t.id), [1, 3, 4]);
    assert.deepEqual(sendableTracks(linked).map((t) => t.filePath), ["/m/a.mp3", "/m/c.mp3"]);
  });

  test("failures: the front end's own texts for a refusal and for nothing to send", () => {
    const cases: [unknown, string][] = [
      ["DECLINED", "The transfer was declined on the device."],
      ["NOTHING_TO_SEND", "None of these tracks has a file that could be sent."],
      ["PEER_BROWSE_FAILED: DISCOVERY_SERVICE_NOT_RUNNING", "No devices can be found: the network discovery service Avahi isn’t running on this computer. Start it (for example with “sudo systemctl start avahi-daemon”), then open this window again."],
    ];
    for (const [err, shown] of cases) assert.equal(sendFailureText(err), shown);
    assert.notEqual(sendFailureText("PEER_CONNECT_FAILED: Connection refused"), "The transfer was declined on the device.");
  });
});
