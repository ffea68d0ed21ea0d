// One sample call of every wrapper of the page IPC layer, with the command name and the exact
// arguments it must send. A row's name begins with the wrapper's name; the IPC tests check the
// calls and the contract test checks that every wrapper has a row and that the native command
// table accepts each call.
import * as ipc from "../ipc";

export type WrapperCall = [name: string, call: () => Promise<unknown>, cmd: string, args: Record<string, unknown> | undefined];

export const WRAPPER_CALLS: WrapperCall[] = [
    ["login", () => ipc.login("a@b.c", " pw "), "login", { email: "a@b.c", password: " pw " }],
    [
      "verifyTwoFactor",
      () => ipc.verifyTwoFactor("a@b.c", "ch1", "totp", "123456"),
      "verify_two_factor",
      { email: "a@b.c", challenge: "ch1", method: "totp", code: "123456" },
    ],
    ["register", () => ipc.register("a@b.c", "pw", "Ada"), "register", { email: "a@b.c", password: "pw", name: "Ada" }],
    ["oauthStart", () => ipc.oauthStart("google"), "oauth_start", { provider: "google" }],
    ["oauthExchange", () => ipc.oauthExchange("c0de"), "oauth_exchange", { code: "c0de" }],
    ["peekPendingOauthCode", ipc.peekPendingOauthCode, "peek_pending_oauth_code", undefined],
    ["logout", ipc.logout, "logout", undefined],
    ["getAccount", ipc.getAccount, "get_account", undefined],
    ["refreshAccount", ipc.refreshAccount, "refresh_account", undefined],
    ["getSettings", ipc.getSettings, "get_settings", undefined],
    [
      "updateSettings with only autostart",
      () => ipc.updateSettings({ autostart: false }),
      "update_settings",
      { patch: { autostart: false } },
    ],
    [
      "updateSettings keeps an explicit null and drops undefined",
      () => ipc.updateSettings({ input_device: null, record_hotkey: undefined, deep_scan_enabled: true }),
      "update_settings",
      { patch: { input_device: null, deep_scan_enabled: true } },
    ],
    ["listInputDevices", ipc.listInputDevices, "list_input_devices", undefined],
    ["startRecording", ipc.startRecording, "start_recording", undefined],
    ["stopRecording", ipc.stopRecording, "stop_recording", undefined],
    ["cancelRecording", ipc.cancelRecording, "cancel_recording", undefined],
    ["openLogsFolder", ipc.openLogsFolder, "open_logs_folder", undefined],
    ["validateHotkey", () => ipc.validateHotkey("Ctrl+Shift+Semicolon"), "validate_hotkey", { chord: "Ctrl+Shift+Semicolon" }],
    ["getLatestTranscript", ipc.getLatestTranscript, "get_latest_transcript", undefined],
    ["getDesktopSession", ipc.getDesktopSession, "get_desktop_session", undefined],
    ["requestTypingPermission", ipc.requestTypingPermission, "request_typing_permission", undefined],
    ["checkForUpdate", ipc.checkForUpdate, "check_for_update", undefined],
    ["getTerms", ipc.getTerms, "get_terms", undefined],
    ["refreshTerms", ipc.refreshTerms, "refresh_terms", undefined],
    ["getProjectTerms", ipc.getProjectTerms, "get_project_terms", undefined],
    ["rescanProject", ipc.rescanProject, "rescan_project", undefined],
    ["setProjectDir", () => ipc.setProjectDir("/home/a/code"), "set_project_dir", { dir: "/home/a/code" }],
    ["setProjectDir null", () => ipc.setProjectDir(null), "set_project_dir", { dir: null }],
    ["addUserTerm without spoken forms", () => ipc.addUserTerm("Kubernetes"), "add_user_term", { writtenForm: "Kubernetes", spokenForms: [] }],
    [
      "addUserTerm",
      () => ipc.addUserTerm("PostgreSQL", ["postgres", "post gress"]),
      "add_user_term",
      { writtenForm: "PostgreSQL", spokenForms: ["postgres", "post gress"] },
    ],
    [
      "updateUserTerm keeps snake_case patch keys",
      () => ipc.updateUserTerm("t1", { spoken_forms: ["k8s"], enabled: false }),
      "update_user_term",
      { id: "t1", patch: { spoken_forms: ["k8s"], enabled: false } },
    ],
    ["deleteUserTerm", () => ipc.deleteUserTerm("t/1"), "delete_user_term", { id: "t/1" }],
    ["getKeptRecordings", ipc.getKeptRecordings, "get_kept_recordings", undefined],
    ["retryKeptRecordings one", () => ipc.retryKeptRecordings("0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8"), "retry_kept_recordings", { id: "0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8" }],
    ["retryKeptRecordings all", () => ipc.retryKeptRecordings(), "retry_kept_recordings", {}],
    ["discardKeptRecordings one", () => ipc.discardKeptRecordings("0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8"), "discard_kept_recordings", { id: "0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8" }],
    ["discardKeptRecordings all", () => ipc.discardKeptRecordings(), "discard_kept_recordings", {}],
    ["getSentAgain", ipc.getSentAgain, "get_sent_again", undefined],
    ["copySentAgain", ipc.copySentAgain, "copy_sent_again", undefined],
    ["dismissSentAgain", ipc.dismissSentAgain, "dismiss_sent_again", undefined],
    ["showToast without a duration", () => ipc.showToast("info", "Sayo", "Hello"), "show_toast", { level: "info", title: "Sayo", body: "Hello" }],
    [
      "showToast with a duration and a kept recording",
      () => ipc.showToast("error", "Server problem", "Try again later.", 12000, "0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8"),
      "show_toast",
      { level: "error", title: "Server problem", body: "Try again later.", durationMs: 12000, retryId: "0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8" },
    ],
    ["getLatestToast", ipc.getLatestToast, "get_latest_toast", undefined],
    ["fitToastWindow", () => ipc.fitToastWindow(132), "fit_toast_window", { height: 132 }],
    ["subscribeLevels", () => ipc.subscribeLevels(() => {}), "subscribe_levels", { channel: "__CHANNEL__:1" }],
    [
      "chooseProjectFolder",
      ipc.chooseProjectFolder,
      "plugin:dialog|open",
      { options: { directory: true, multiple: false, title: "Choose a project folder" } },
    ],
    ["openUrl", () => ipc.openUrl("https://sayo.app/"), "plugin:opener|open_url", { url: "https://sayo.app/" }],
    ["writeClipboardText", () => ipc.writeClipboardText("héllo"), "plugin:clipboard-manager|write_text", { text: "héllo" }],
];

export const wrapperOf = (row: WrapperCall): string => row[0].split(" ")[0];
