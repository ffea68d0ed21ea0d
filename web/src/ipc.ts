// One asynchronous wrapper per IPC command. Each sends the command's name with its named arguments
// (multi-word keys in camelCase, patch objects in the records' own snake_case) and resolves with the
// command's JSON result, or rejects with the native error's display text, a plain string. Nothing is
// cached, retried or queued here. The pages reach native code only through this module (and the
// framework's window and event interfaces in host/).
import { Channel, invoke } from "./host/core";
import type {
  Account,
  DesktopSession,
  InputDeviceInfo,
  KeptRecording,
  LoginOutcome,
  OAuthStartResponse,
  ProjectView,
  RetryReport,
  Settings,
  SettingsPatch,
  TermPatch,
  TermsView,
  TypingPermission,
  ToastLevel,
  ToastPayload,
  UpdateInfo,
} from "./types";

export const login = (email: string, password: string) => invoke<LoginOutcome>("login", { email, password });

export const verifyTwoFactor = (email: string, challenge: string, method: string, code: string) =>
  invoke<Account>("verify_two_factor", { email, challenge, method, code });

export const register = (email: string, password: string, name: string) =>
  invoke<Account>("register", { email, password, name });

export const oauthStart = (provider: string) => invoke<OAuthStartResponse>("oauth_start", { provider });

export const oauthExchange = (code: string) => invoke<Account>("oauth_exchange", { code });

export const peekPendingOauthCode = () => invoke<string | null>("peek_pending_oauth_code");

export const logout = () => invoke<null>("logout");

export const getAccount = () => invoke<Account | null>("get_account");

export const refreshAccount = () => invoke<Account>("refresh_account");

export const getSettings = () => invoke<Settings>("get_settings");

export const updateSettings = (patch: SettingsPatch) => invoke<Settings>("update_settings", { patch });

export const listInputDevices = () => invoke<InputDeviceInfo[]>("list_input_devices");

export const startRecording = () => invoke<null>("start_recording");

export const stopRecording = () => invoke<null>("stop_recording");

export const cancelRecording = () => invoke<null>("cancel_recording");

export const openLogsFolder = () => invoke<null>("open_logs_folder");

export const validateHotkey = (chord: string) => invoke<null>("validate_hotkey", { chord });

export const getLatestTranscript = () => invoke<string | null>("get_latest_transcript");

export const getDesktopSession = () => invoke<DesktopSession>("get_desktop_session");

// Opens the desktop's dialog that allows typing (the remote-desktop path); answers the permission,
// rejects with the refusal.
export const requestTypingPermission = () => invoke<TypingPermission>("request_typing_permission");

export const checkForUpdate = () => invoke<UpdateInfo>("check_for_update");

export const getTerms = () => invoke<TermsView>("get_terms");

export const refreshTerms = () => invoke<TermsView>("refresh_terms");

export const getProjectTerms = () => invoke<ProjectView>("get_project_terms");

export const rescanProject = () => invoke<ProjectView>("rescan_project");

export const setProjectDir = (dir: string | null) => invoke<ProjectView>("set_project_dir", { dir });

export const addUserTerm = (writtenForm: string, spokenForms: string[] = []) =>
  invoke<TermsView>("add_user_term", { writtenForm, spokenForms });

export const updateUserTerm = (id: string, patch: TermPatch) => invoke<TermsView>("update_user_term", { id, patch });

export const deleteUserTerm = (id: string) => invoke<TermsView>("delete_user_term", { id });

export const getKeptRecordings = () => invoke<KeptRecording[]>("get_kept_recordings");

// One kept recording (null), or every one of the signed-in account (oldest first) without an id.
export const retryKeptRecordings = (id?: string) => invoke<RetryReport | null>("retry_kept_recordings", { id });

export const discardKeptRecordings = (id?: string) => invoke<null>("discard_kept_recordings", { id });

// Whether transcripts sent again wait to be copied; copying puts them on the clipboard and in
// the review window, and lets them go, as dismissing does.
export const getSentAgain = () => invoke<boolean>("get_sent_again");

export const copySentAgain = () => invoke<null>("copy_sent_again");

export const dismissSentAgain = () => invoke<null>("dismiss_sent_again");

// ---- toasts and the level stream ----

// Without a duration the native default for the level applies. A toast with `retryId` offers
// "Try again" for that kept recording.
export const showToast = (level: ToastLevel, title: string, body: string, durationMs?: number, retryId?: string) =>
  invoke<null>("show_toast", { level, title, body, durationMs, retryId });

export const getLatestToast = () => invoke<ToastPayload | null>("get_latest_toast");

// The toast window asks for the height its whole message needs.
export const fitToastWindow = (height: number) => invoke<null>("fit_toast_window", { height });

export type StopLevels = () => void;

// Streams input levels (0..1, or null for a value that was not finite) to the callback over a
// page-side channel. Stopping closes the channel: the native forwarder learns at its next send
// that the page no longer knows it, and ends.
export async function subscribeLevels(callback: (level: number | null) => void): Promise<StopLevels> {
  const channel = new Channel<number | null>();
  channel.onmessage = callback;
  try {
    await invoke("subscribe_levels", { channel });
  } catch (error) {
    channel.close();
    throw error;
  }
  return () => channel.close();
}

// ---- the framework's plugins ----

// The folder picker; anything but a string is a cancel.
export async function chooseProjectFolder(): Promise<string | null> {
  const options = Object.freeze({ directory: true, multiple: false, title: "Choose a project folder" });
  const picked = await invoke<unknown>("plugin:dialog|open", { options });
  return typeof picked === "string" ? picked : null;
}

// The system browser (or mail client); rejects when the address is outside the opener's scope.
export async function openUrl(url: string): Promise<void> {
  await invoke<unknown>("plugin:opener|open_url", { url });
}

export async function writeClipboardText(text: string): Promise<void> {
  await invoke<unknown>("plugin:clipboard-manager|write_text", { text });
}
