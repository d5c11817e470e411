// English texts of the player bar, transitions, audio output and the sleep timer.
// The reference table: every other language follows its keys, order and placeholders.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "nowPlaying": "Now playing",
  "playerHint": "Pick a song or a station to start listening.",
  "nextUpHelp": "Up next",
  "player.goLive": "Back to live",
  "player.mute": "Mute",
  "player.unmute": "Unmute",
  "wc16.stop": "Stop",
  "wc16.stopHelp": "Stop and disconnect the stream",
  "audioOutputHelp": "Audio output",
  "output.systemDefault": "System default",
  "output.namesUnavailable": "Device names aren’t available",
  "output.soundSettings": "Sound settings…",
  // %@: the name of the device that went away
  "output.deviceUnavailable": "“%@” isn’t available – playing through the system default.",
  "trans.title": "Transitions",
  "trans.name.off": "Off",
  "trans.name.gapless": "Gapless",
  "trans.name.crossfade": "Crossfade",
  "trans.name.automix": "Automix",
  "trans.hint.off": "Each song plays to its end, then the next one starts.",
  "trans.hint.gapless": "Songs follow each other without a pause.",
  "trans.hint.crossfade": "The end of one song fades into the start of the next.",
  "trans.hint.automix": "Transitions follow tempo and key, the way a DJ would mix.",
  "trans.crossfadeLength": "Crossfade length",
  "trans.automixLength": "Mix length",
  // %d: seconds
  "trans.secondsFormat": "%d s",
  // %@: the name of the transition mode
  "trans.helpFormat": "Transition: %@",
  "wc16.sleepTitle": "Sleep timer",
  "wc16.sleepOff": "Off",
  "wc16.sleepAt": "At a set time…",
  "wc16.sleepSet": "Set timer",
  // %@: the time left
  "wc16.sleepActive": "Sleep timer: %@ left",
  "wc16.sleepStopPlayback": "Stop playback",
  "wc16.sleepShutdown": "Shut down the computer",
  "wc16.sleepShutdownNow": "Sleep timer: shutting down the computer…",
  "wc16.sleepStopped": "Sleep timer: playback stopped.",
};

export default texts;
