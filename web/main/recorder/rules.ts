// The device recorder view's pure rules: what the pickers show, whether Start can be pressed,
// the button's text and the names a recording is stopped with.
export interface RecorderApp {
  pid: number;
  name: string;
}

export interface RecorderChoice {
  appPid: number | null; // 0: the whole system's sound
  appName: string | null;
  deviceName: string | null;
}

export type TextFn = (key: string) => string;

/** What `recorder_state` answers; the sources only while a recording runs. */
export interface RecorderState {
  isRecording: boolean;
  elapsed: number;
  appPid?: number | null;
  appName?: string | null;
  deviceName?: string | null;
}

/** The choice to show: a running recording's own sources (a reloaded page stops it with them), else the user's. */
export function choiceOfState(state: RecorderState, current: RecorderChoice): RecorderChoice {
  if (!state.isRecording) return current;
  return { appPid: state.appPid ?? null, appName: state.appName ?? null, deviceName: state.deviceName ?? null };
}

export function canStart(choice: RecorderChoice, isRecording: boolean): boolean {
  return isRecording || choice.appPid !== null || choice.deviceName !== null;
}

export function appPickerLabel(choice: RecorderChoice, t: TextFn): string {
  if (choice.appPid === 0) return t("recorderSystemAudio");
  return choice.appName ?? t("recorderChooseApp");
}

/** The album a recording is stored with: the application, the system sound, else the recorder. */
export function stopAppName(choice: RecorderChoice, t: TextFn): string {
  if (choice.appPid === 0) return t("recorderSystemAudio");
  if (choice.appPid !== null) return choice.appName ?? t("recorderSidebar");
  return t("recorderSidebar");
}

export function elapsedText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function startButtonText(isRecording: boolean, elapsed: number, t: TextFn): string {
  return isRecording ? `${t("recorderStop")}  ·  ${elapsedText(elapsed)}` : t("recorderStart");
}
