import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { AppStore, destinationKey, isRootLibraryTrack, libraryTracksFor, matchingTracks, type StoreCommands } from "../shared/app-store";
import type { LibraryTrack } from "../shared/types";

function track(id: number, fields: Partial<LibraryTrack> = {}): LibraryTrack {
  return { id, title: `T${id}`, artist: "", album: "", duration: 0, dateAdded: 0, isFavorite: false, genre: "", playCount: 0, source: "library", station: null, filePath: null, ...fields };
}

function commands(overrides: Partial<StoreCommands> = {}): StoreCommands {
  return {
    libraryTracks: async () => [],
    libraryPlaylists: async () => [],
    getSettings: async () => ({}),
    recordingSessions: async () => [],
    recordingLastStation: async () => null,
    recordingStats: async () => null,
    sniperItems: async () => [],
    ...overrides,
  };
}

describe("destinations", () => {
  test("keys name the kind, the playlist or the downloader section", () => {
    assert.equal(destinationKey({ kind: "songs" }), "songs");
    assert.equal(destinationKey({ kind: "playlist", id: 7 }), "playlist:7");
    assert.equal(destinationKey({ kind: "downloader", section: "failed" }), "downloader:failed");
  });

  test("navigating remembers the search text per destination", () => {
    const store = new AppStore(commands());
    let emits = 0;
    store.subscribe(() => (emits += 1));
    store.searchText = "abc";
    store.navigate({ kind: "radio" });
    assert.equal(store.searchText, "");
    store.searchText = "jazz";
    store.navigate({ kind: "songs" });
    assert.equal(store.searchText, "abc");
    store.navigate({ kind: "radio" });
    assert.equal(store.searchText, "jazz");
    store.navigate({ kind: "radio" });
    assert.equal(emits, 3, "the same destination again changes nothing");
  });
});

describe("library lists", () => {
  test("root tracks: not playlist files or device recordings; files directly in the library folder or outside it", () => {
    const dir = "/home/ana/Music/Wavecask";
    const cases: [Partial<LibraryTrack>, string | null, boolean][] = [
      [{ source: "playlist-file", filePath: `${dir}/a.mp3` }, dir, false],
      [{ source: "recorder", filePath: `${dir}/a.mp3` }, dir, false],
      [{ source: "radio", filePath: `${dir}/Radio X/a.mp3` }, dir, true],
      [{ filePath: `${dir}/a.mp3` }, dir, true],
      [{ filePath: `${dir}/Album/a.mp3` }, dir, false],
      [{ filePath: `${dir}/Album/a.mp3` }, `${dir}/`, false],
      [{ filePath: "/home/ana/Downloads/a.mp3" }, dir, true],
      [{ filePath: `${dir}-old/Album/a.mp3` }, dir, true],
      [{ filePath: `${dir}/Album/a.mp3` }, null, true],
      [{ filePath: null }, dir, true],
    ];
    for (const [fields, libraryDir, root] of cases) {
      assert.equal(isRootLibraryTrack(track(1, fields), libraryDir), root, JSON.stringify([fields, libraryDir]));
    }
  });

  test("recently added shows 15 tracks, all of them while searching; radio and recorder their own sources", () => {
    const tracks = Array.from({ length: 20 }, (_, i) => track(i, { source: i < 2 ? "radio" : i < 3 ? "recorder" : "library" }));
    assert.equal(libraryTracksFor(tracks, "recentlyAdded", false, null).length, 15);
    assert.equal(libraryTracksFor(tracks, "recentlyAdded", true, null).length, 19);
    assert.equal(libraryTracksFor(tracks, "songs", false, null).length, 19);
    assert.deepEqual(libraryTracksFor(tracks, "radio", false, null).map((t) => t.id), [0, 1]);
    assert.deepEqual(libraryTracksFor(tracks, "recorder", false, null).map((t) => t.id), [2]);
  });

  test("search ranks title start, title, artist start, artist, album; ties by title", () => {
    const tracks = [
      track(1, { title: "Zebra", album: "Blue Sky" }),
      track(2, { title: "Sky High" }),
      track(3, { title: "Big Sky" }),
      track(4, { title: "Alpha", artist: "Skyline" }),
      track(5, { title: "Beta", artist: "The Sky" }),
      track(6, { title: "Another Sky" }),
      track(7, { title: "Nothing" }),
    ];
    assert.deepEqual(matchingTracks(tracks, "  SKY ", "en").map((t) => t.id), [2, 6, 3, 4, 5, 1]);
    assert.deepEqual(matchingTracks(tracks, "   "), []);
  });
});

describe("store loading", () => {
  test("sessions announce a change only when the answers differ", async () => {
    let sessions: unknown[] = [];
    const store = new AppStore(commands({ recordingSessions: async () => sessions as never }));
    let emits = 0;
    store.subscribe(() => (emits += 1));
    await store.loadSessions();
    await store.loadSessions();
    assert.equal(emits, 1);
    sessions = [{ station: { id: "s1", name: "One", streamUrl: "" }, currentStreamTitle: "", recordedCount: 0 }];
    await store.loadSessions();
    assert.equal(emits, 2);
    assert.equal(store.isRecording("s1"), true);
    assert.equal(store.sessionFor("s2"), null);
  });

  test("the library loads tracks and playlists together; a failure keeps the old lists", async () => {
    let fail = false;
    const store = new AppStore(
      commands({
        libraryTracks: async () => [track(1)],
        libraryPlaylists: async () => {
          if (fail) throw new Error("NOT_IMPLEMENTED: library");
          return [{ id: 3, name: "Favourites", dateCreated: 0, entries: [] }];
        },
      }),
    );
    await store.loadLibrary();
    assert.equal(store.tracks.length, 1);
    assert.equal(store.favoritesPlaylist()?.id, 3);
    fail = true;
    await assert.rejects(store.loadLibrary());
    assert.equal(store.playlists.length, 1);
  });

  test("the library counts as loading until its first answer, a failed one too", async () => {
    for (const fails of [false, true]) {
      let answer: (tracks: LibraryTrack[]) => void = () => {};
      const store = new AppStore(
        commands({
          libraryTracks: () => (fails ? Promise.reject(new Error("LIBRARY_FAILED")) : new Promise((resolve) => (answer = resolve))),
        }),
      );
      let loadedWhenAnnounced: boolean | null = null;
      store.subscribe(() => (loadedWhenAnnounced = store.libraryLoaded));
      const loading = store.loadLibrary();
      assert.equal(store.libraryLoaded, false, `fails ${fails}`);
      answer([track(1)]);
      await loading.catch(() => {});
      assert.equal(store.libraryLoaded, true, `fails ${fails}`);
      assert.equal(loadedWhenAnnounced, true, `fails ${fails}: the change is announced`);
    }
  });
});
