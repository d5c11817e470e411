// A yt-dlp in an application's own tool folder that describes one link as the options sheet
// reads it and hands every other call on to Debian's yt-dlp.
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

// `dataDir` is the application's data folder; a link whose text holds `marker` is described by
// `info` (yt-dlp's JSON for one video: title, channel, duration, upload_date, thumbnail, formats).
export function describeLinkWith(dataDir, marker, info) {
  const bin = path.join(dataDir, "bin");
  mkdirSync(bin, { recursive: true });
  writeFileSync(path.join(bin, "yt-dlp"), `#!/usr/bin/env python3
import os, sys
if "-J" in sys.argv and ${JSON.stringify(marker)} in sys.argv[-1]:
    print(${JSON.stringify(JSON.stringify(info))})
    sys.exit(0)
os.execv("/usr/bin/yt-dlp", ["yt-dlp"] + sys.argv[1:])
`);
  chmodSync(path.join(bin, "yt-dlp"), 0o755);
}
