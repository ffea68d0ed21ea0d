// The page IPC layer against a fake bridge: exact command names and argument keys, plain-string
// errors, event subscriptions, the level channel, the window handle, plugins and guarded storage.
import { getCurrentWindow } from "./host/webviewWindow";
import * as ipc from "./ipc";
import {
  onAccountUpdated,
  onOauthCallback,
  onOauthError,
  onProjectTermsChanged,
  onStateChanged,
  onStateOutput,
  subscribeLevels,
} from "./RecordingTimer";
import { readStored, SETTINGS_TAB_KEY, UPDATE_DISMISSED_KEY, writeStored } from "./storage";
import { FakeBridge, installBridge, uninstallBridge } from "./test/fakeBridge";

let fake: FakeBridge;
beforeEach(() => {
  fake = installBridge("main");
});
afterEach(() => uninstallBridge());

describe("command wrappers send their name and exact argument keys", () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown> | undefined]>([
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
  ])("%s", async (_name, call, cmd, args) => {
    await call();
    expect(fake.calls).toStrictEqual([{ cmd, args }]);
  });
});

describe("results and errors", () => {
  it("resolves with the parsed JSON result", async () => {
    fake.reply("get_terms", { terms: [], count: 0, limit: 500 });
    await expect(ipc.getTerms()).resolves.toEqual({ terms: [], count: 0, limit: 500 });
    fake.reply("peek_pending_oauth_code", null);
    await expect(ipc.peekPendingOauthCode()).resolves.toBeNull();
  });

  it("rejects with the native error text unchanged, as a plain string", async () => {
    fake.fail("refresh_account", "unauthorized — please sign in again");
    const error = await ipc.refreshAccount().catch((e: unknown) => e);
    expect(error).toBe("unauthorized — please sign in again");
    expect(String(error)).toBe("unauthorized — please sign in again");
  });
});

describe("event subscriptions", () => {
  it.each<[string, (cb: (p: unknown) => void) => Promise<() => void>, string, unknown]>([
    ["state-output", onStateOutput, "state-output", { event: "transition", state: "idle" }],
    ["state-changed", onStateChanged, "state-changed", "recording"],
    ["account-updated", onAccountUpdated, "account-updated", null],
    ["oauth-callback", onOauthCallback, "oauth-callback", "code-1"],
    ["oauth-error", onOauthError, "oauth-error", "access_denied"],
  ])("%s passes the payload alone until unsubscribed", async (_n, subscribe, event, payload) => {
    const seen: unknown[] = [];
    const unlisten = await subscribe((p) => seen.push(p));
    fake.emit(event, payload);
    unlisten();
    fake.emit(event, "after");
    expect(seen).toEqual([payload]);
  });

  it("project-terms-changed calls back with no argument", async () => {
    const cb = vi.fn();
    await onProjectTermsChanged(cb);
    fake.emit("project-terms-changed", null);
    expect(cb).toHaveBeenCalledTimes(1);
    expect(cb.mock.calls[0]).toEqual([]);
  });
});

describe("level subscription", () => {
  it("streams levels in order over a channel and stops without rejecting", async () => {
    fake.fail("unsubscribe_levels", "command unsubscribe_levels not found");
    const levels: Array<number | null> = [];
    const stop = await subscribeLevels((l) => levels.push(l));
    expect(fake.calls[0]).toEqual({ cmd: "subscribe_levels", args: { channel: "__CHANNEL__:1" } });
    fake.level(0.2);
    fake.level(null);
    fake.level(0.9);
    expect(levels).toEqual([0.2, null, 0.9]);
    await expect(stop()).resolves.toBeUndefined();
    expect(fake.calls[1]).toEqual({ cmd: "unsubscribe_levels", args: undefined });
    // The page forgets the channel, so the native forwarder ends at its next send.
    expect(fake.openChannels()).toBe(0);
    fake.level(0.5);
    expect(levels).toEqual([0.2, null, 0.9]);
  });

  it("a refused subscription rejects with the text and leaves no channel open", async () => {
    fake.fail("subscribe_levels", "channel closed");
    await expect(subscribeLevels(() => {})).rejects.toBe("channel closed");
    expect(fake.openChannels()).toBe(0);
  });
});

describe("window handle and plugins", () => {
  it("window commands carry the page's own label", async () => {
    uninstallBridge();
    fake = installBridge("review");
    const win = getCurrentWindow();
    expect(win.label).toBe("review");
    await win.show();
    await win.setFocus();
    await win.hide();
    expect(fake.calls).toEqual([
      { cmd: "plugin:window|show", args: { label: "review" } },
      { cmd: "plugin:window|set_focus", args: { label: "review" } },
      { cmd: "plugin:window|hide", args: { label: "review" } },
    ]);
  });

  it("the folder dialog sends frozen directory options and treats anything but a string as a cancel", async () => {
    fake.reply("plugin:dialog|open", "/home/a/code").reply("plugin:dialog|open", ["/x"]).reply("plugin:dialog|open", null);
    await expect(ipc.chooseProjectFolder()).resolves.toBe("/home/a/code");
    await expect(ipc.chooseProjectFolder()).resolves.toBeNull();
    await expect(ipc.chooseProjectFolder()).resolves.toBeNull();
    expect(fake.callsOf("plugin:dialog|open")[0]).toEqual({
      options: { directory: true, multiple: false, title: "Choose a project folder" },
    });
  });

  it("the opener sends only the url and lets a refusal through", async () => {
    fake.fail("plugin:opener|open_url", "not allowed by the opener scope");
    await expect(ipc.openUrlExternal("file:///etc/passwd")).rejects.toBe("not allowed by the opener scope");
    expect(fake.calls).toEqual([{ cmd: "plugin:opener|open_url", args: { url: "file:///etc/passwd" } }]);
  });

  it("the clipboard write sends only the text", async () => {
    await ipc.writeClipboardText("héllo <b>");
    expect(fake.calls).toEqual([{ cmd: "plugin:clipboard-manager|write_text", args: { text: "héllo <b>" } }]);
  });
});

describe("guarded localStorage", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    window.localStorage.clear();
  });

  it("reads back what it wrote", () => {
    writeStored(SETTINGS_TAB_KEY, "hotkey");
    expect(readStored(SETTINGS_TAB_KEY)).toBe("hotkey");
    expect(readStored(UPDATE_DISMISSED_KEY)).toBeNull();
  });

  it("a storage that throws reads as no value and ignores writes", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => writeStored(UPDATE_DISMISSED_KEY, "1.3.0")).not.toThrow();
    expect(readStored(UPDATE_DISMISSED_KEY)).toBeNull();
  });

  it("a missing localStorage reads as no value", () => {
    const original = Object.getOwnPropertyDescriptor(window, "localStorage")!;
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      get() {
        throw new DOMException("denied", "SecurityError");
      },
    });
    try {
      expect(readStored(SETTINGS_TAB_KEY)).toBeNull();
      expect(() => writeStored(SETTINGS_TAB_KEY, "advanced")).not.toThrow();
    } finally {
      Object.defineProperty(window, "localStorage", original);
    }
  });
});
