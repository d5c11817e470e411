// What the shell needs of the page's player. The player itself (playback engine, queue,
// media elements) registers here when it starts; until then an idle player that holds
// nothing stands in, so the frame, tray publishing and the shortcuts work without it.
import { Signal } from "../shared/observable";
import type { LibraryTrack, Station } from "../shared/types";

export interface YouTubeItem {
  id: string;
  title: string;
  uploader: string;
  duration: number;
}

export interface PodcastEpisode {
  id: string;
  title: string;
  showName: string;
  audioUrl: string;
  artworkUrl: string | null;
  duration: number;
}

export interface PagePlayer {
  readonly currentTrack: LibraryTrack | null;
  readonly currentStation: Station | null;
  readonly currentYouTube: YouTubeItem | null;
  readonly currentPodcast: PodcastEpisode | null;
  readonly isPlaying: boolean;
  readonly isLoadingStream: boolean;
  readonly liveTitle: string;
  readonly behindLive: boolean;
  readonly shuffle: boolean;
  readonly repeat: boolean;
  readonly hasMedia: boolean;
  togglePlayPause(): void;
  playStation(station: Station): void;
  playYouTube(item: YouTubeItem, address: string): void;
  playPodcast(episode: PodcastEpisode, episodes: readonly PodcastEpisode[]): void;
  toggleMute(): void;
  setLiveTitle(title: string): void;
  subscribe(listener: () => void): () => void;
}

class IdlePlayer implements PagePlayer {
  readonly currentTrack = null;
  readonly currentStation = null;
  readonly currentYouTube = null;
  readonly currentPodcast = null;
  readonly isPlaying = false;
  readonly isLoadingStream = false;
  readonly liveTitle = "";
  readonly behindLive = false;
  readonly shuffle = false;
  readonly repeat = false;
  readonly hasMedia = false;
  readonly #signal = new Signal();
  togglePlayPause(): void {}
  playStation(): void {}
  playYouTube(): void {}
  playPodcast(): void {}
  toggleMute(): void {}
  setLiveTitle(): void {}
  subscribe(listener: () => void): () => void {
    return this.#signal.subscribe(listener);
  }
}

let current: PagePlayer = new IdlePlayer();
const replaced = new Signal();

export function player(): PagePlayer {
  return current;
}

/** Installs the page's real player; subscribers of `onPlayerReplaced` re-subscribe to it. */
export function installPlayer(next: PagePlayer): void {
  current = next;
  replaced.emit();
}

export function onPlayerReplaced(listener: () => void): () => void {
  return replaced.subscribe(listener);
}

/** The fingerprint of what the player bar shows; player changes that keep it only move the
 *  seek bar. */
export function playerFingerprint(p: PagePlayer): string {
  return [
    p.currentTrack?.id ?? "",
    p.currentStation?.id ?? "",
    p.currentYouTube?.id ?? "",
    p.currentPodcast?.id ?? "",
    p.isPlaying,
    p.isLoadingStream,
    p.shuffle,
    p.repeat,
    p.liveTitle,
    p.behindLive,
  ].join("|");
}

/** A button a feature places into the player bar: drawn in its zone ("left" after what
 *  plays, "right" after the output button) in ascending order; null draws nothing. */
export interface BarButton {
  zone: "left" | "right";
  order: number;
  render(): HTMLElement | null;
}

const barButtons: BarButton[] = [];
export const barButtonsChanged = new Signal();

export function registerBarButton(button: BarButton): void {
  barButtons.push(button);
  barButtonsChanged.emit();
}

/** The registered buttons of `zone`, drawn; a render that throws is logged and skipped. */
export function drawBarButtons(zone: BarButton["zone"], log: (message: string, error: unknown) => void = console.error): HTMLElement[] {
  const drawn: HTMLElement[] = [];
  for (const button of [...barButtons].filter((b) => b.zone === zone).sort((a, b) => a.order - b.order)) {
    try {
      const element = button.render();
      if (element) drawn.push(element);
    } catch (err) {
      log("player bar button failed", err);
    }
  }
  return drawn;
}
