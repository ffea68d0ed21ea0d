// The page IPC layer against a fake bridge: exact command names and argument keys, plain-string
// errors, the level channel, the window handle, plugins and guarded storage.
import { getCurrentWindow } from "./host/webviewWindow";
import * as ipc from "./ipc";
import { readStored, SETTINGS_TAB_KEY, UPDATE_DISMISSED_KEY, writeStored } from "./storage";
import { FakeBridge, installBridge, uninstallBridge } from "./test/fakeBridge";
import { WRAPPER_CALLS } from "./test/ipcCalls";

let fake: FakeBridge;
beforeEach(() => {
  fake = installBridge("main");
});
afterEach(() => uninstallBridge());

describe("command wrappers send their name and exact argument keys", () => {
  it.each(WRAPPER_CALLS)("%s", async (_name, call, cmd, args) => {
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

describe("level subscription", () => {
  it("streams levels in order over a channel and stops by closing it", async () => {
    const levels: Array<number | null> = [];
    const stop = await ipc.subscribeLevels((l) => levels.push(l));
    expect(fake.calls[0]).toEqual({ cmd: "subscribe_levels", args: { channel: "__CHANNEL__:1" } });
    fake.level(0.2);
    fake.level(null);
    fake.level(0.9);
    expect(levels).toEqual([0.2, null, 0.9]);
    stop();
    expect(fake.calls).toHaveLength(1);
    // The page forgets the channel, so the native forwarder ends at its next send.
    expect(fake.openChannels()).toBe(0);
    fake.level(0.5);
    expect(levels).toEqual([0.2, null, 0.9]);
  });

  it("a refused subscription rejects with the text and leaves no channel open", async () => {
    fake.fail("subscribe_levels", "channel closed");
    await expect(ipc.subscribeLevels(() => {})).rejects.toBe("channel closed");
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
    await expect(ipc.openUrl("file:///etc/passwd")).rejects.toBe("not allowed by the opener scope");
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
