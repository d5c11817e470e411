// The features of the main window, set up once when the application is mounted, in a fixed
// order; each runs in its own guard so that one failing feature leaves the others working.

export const FEATURE_ORDER = [
  "system-a",
  "system-b",
  "shell",
  "radio",
  "podcasts",
  "mediathek",
  "editor",
  "downloader",
  "broadcast",
  "player",
] as const;

export type FeatureName = (typeof FEATURE_ORDER)[number];

export type FeatureSetup = () => void;

/** Runs the setups in FEATURE_ORDER; a throwing one is logged with its name and skipped. */
export function runFeatures(
  setups: Partial<Record<FeatureName, FeatureSetup>>,
  log: (message: string, error: unknown) => void = (message, error) => console.error(message, error),
): FeatureName[] {
  const ran: FeatureName[] = [];
  for (const name of FEATURE_ORDER) {
    const setup = setups[name];
    if (!setup) continue;
    try {
      setup();
      ran.push(name);
    } catch (err) {
      log(`feature "${name}" failed to start`, err);
    }
  }
  return ran;
}
