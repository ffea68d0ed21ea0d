// The settings screen: its summaries and option texts, the remembered tab and the keyboard on the
// tab list, one-field changes shown as the native side saved them, and each tab's own paths.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { SERVICE_ORIGIN } from "../../sites";
import { SETTINGS_TAB_KEY } from "../../storage";
import { testAccount } from "../../test/accounts";
import { testProjectView, testSettings } from "../../test/settings";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../../test/fakeBridge";
import type { Account, DesktopSession, Settings } from "../../types";
import SettingsScreen from "./SettingsScreen";
import { deviceLabel, longUsageSummary, projectSummary, shortUsageSummary, storedTab } from "./texts";

const settings = testSettings;

const devices = [
  { name: "Built-in Audio Analog Stereo", is_default: true, default_sample_rate: 44100, channels: 2, id: "alsa_input.pci.analog-stereo" },
  { name: "USB Podcast Mic", is_default: false, default_sample_rate: 48000, channels: 1, id: "alsa_input.usb-podcast.mono" },
];

const projectView = testProjectView;

let fake: FakeBridge;
let changes: Array<Account | null>;
let opened: string[];
beforeEach(() => {
  fake = installBridge("main");
  changes = [];
  opened = [];
  localStorage.clear();
});
afterEach(() => {
  uninstallBridge();
  vi.restoreAllMocks();
});

interface MountOptions {
  account?: Account;
  back?: boolean;
  terms?: boolean;
  // What get_settings answers; null leaves it to the test.
  saved?: Settings | null;
  listed?: boolean;
}

async function mount({ account = testAccount(), back = true, terms = true, saved = settings(), listed = true }: MountOptions = {}) {
  if (saved) fake.reply("get_settings", saved);
  if (listed) fake.reply("list_input_devices", devices);
  const view = render(
    <SettingsScreen
      account={account}
      onAccountChange={(a) => changes.push(a)}
      onBack={back ? () => opened.push("home") : undefined}
      onOpenTerms={terms ? () => opened.push("terms") : undefined}
    />,
  );
  await settle();
  return view;
}

const tab = (name: string) => screen.getByRole("tab", { name });
const selectedTab = () => screen.getByRole("tab", { selected: true }).textContent;
const panel = () => within(screen.getByRole("tabpanel"));

async function openTab(name: string) {
  fireEvent.click(tab(name));
  await settle();
}

describe("texts", () => {
  const access = (usage: Partial<Account["usage"]>) =>
    testAccount({ membership: { role: "access" }, usage: { member_monthly_limit_seconds: 3600, ...usage } });

  it.each([
    ["a capped member, remaining given", access({ member_seconds_used_this_month: 600, member_remaining_seconds: 3000 }), "50 min remaining", "10 / 60 min this month"],
    ["a capped member, remaining absent", access({ member_seconds_used_this_month: 600, member_remaining_seconds: null }), "50 min remaining", "10 / 60 min this month"],
    ["a member over the cap", access({ member_seconds_used_this_month: 4000, member_remaining_seconds: -400 }), "0 min remaining", "66 / 60 min this month"],
    ["a member with a cap under a minute", access({ member_monthly_limit_seconds: 30, member_seconds_used_this_month: 0 }), "0 min remaining", "0 / 1 min this month"],
    ["an uncapped member", access({ member_monthly_limit_seconds: null, member_seconds_used_this_month: 150 }), "2 min this month", "2 min this month"],
    ["pro", testAccount({ plan: { on_pro: true, tier: "pro" } }), "Pro · unlimited", "Pro plan — unlimited"],
    ["free", testAccount({ usage: { free_seconds_used_this_month: 120, free_seconds_allowance: 1800, remaining_free_seconds: 1680 } }), "Free · 28 min this month", "Free — 2 / 30 minutes used this month"],
    ["free, allowance under a minute", testAccount({ usage: { free_seconds_used_this_month: 0, free_seconds_allowance: 30, remaining_free_seconds: 30 } }), "Free · 0 min this month", "Free — 0 / 0 minutes used this month"],
    ["free, overdrawn", testAccount({ usage: { remaining_free_seconds: -90 } }), "Free · 0 min this month", "Free — 2 / 30 minutes used this month"],
    ["credit", testAccount({ plan: { credit_balance_cents: 250 }, usage: { remaining_free_seconds: 600 } }), "10 free min · then $2.50 credit", "2 / 30 free min used · $2.50 credit"],
  ])("usage summaries of %s", (_, account, short, long) => {
    expect(shortUsageSummary(account)).toBe(short);
    expect(longUsageSummary(account)).toBe(long);
  });

  it.each([
    [{ name: "Mic", is_default: true, default_sample_rate: 44100, channels: 2, id: "mic" }, "Mic — 44.1 kHz, 2 channels (default)"],
    [{ name: "Mic", is_default: false, default_sample_rate: 48000, channels: 1, id: "mic" }, "Mic — 48 kHz, 1 channel"],
    [{ name: "Mic", is_default: false, default_sample_rate: 22050, channels: 6, id: "mic" }, "Mic — 22.05 kHz, 6 channels"],
  ])("device %j reads %s", (device, text) => {
    expect(deviceLabel(device)).toBe(text);
  });

  const withTerms = (n: number) =>
    ({ root: "/src/app", scanned_at: 0, notified: true, partial: false, deep_scanned_at: null,
       terms: Array.from({ length: n }, (_, i) => ({ written_form: `T${i}`, spoken_forms: [], origin: "path" as const })) });

  it.each([
    [null, "Loading"],
    [projectView({ enabled: false, project_dir: "/src/app", project: withTerms(3) }), "Scan off"],
    [projectView({ project_dir: "/src/app/web", project: withTerms(1) }), "1 term from /src/app"],
    [projectView({ project_dir: "/src/app", project: withTerms(0) }), "0 terms from /src/app"],
    [projectView({ project_dir: "/tmp/loose" }), "/tmp/loose"],
    [projectView(), "No folder chosen"],
  ])("project %j reads %s", (view, text) => {
    expect(projectSummary(view)).toBe(text);
  });

  it.each([
    ["advanced", "advanced"],
    ["microphone", "microphone"],
    ["billing", "account"],
    ["", "account"],
    [null, "account"],
  ])("a stored tab %j opens %s", (stored, id) => {
    expect(storedTab(stored)).toBe(id);
  });
});

describe("screen", () => {
  it("stays on Loading settings until get_settings answers, and after it fails", async () => {
    const held = fake.hold("get_settings");
    await mount({ saved: null });
    expect(screen.getByText("Loading settings")).toBeInTheDocument();
    held.reject("channel closed");
    await settle();
    expect(screen.getByText("Loading settings")).toBeInTheDocument();
  });

  it("has a header with Back, the heading and the short summary; without handlers no Back, no Manage terms", async () => {
    await mount({ account: testAccount({ plan: { on_pro: true } }) });
    expect(screen.getByRole("heading", { level: 1, name: "Settings" })).toBeInTheDocument();
    expect(screen.getByText("Pro · unlimited")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(opened).toEqual(["home"]);
  });

  it("without onBack and onOpenTerms there is no Back and no Manage terms", async () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "dictionary");
    await mount({ back: false, terms: false });
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    // The Dictionary tab is open, where the button would be.
    expect(selectedTab()).toBe("Dictionary");
    expect(panel().getByRole("heading", { name: "Terms" })).toBeInTheDocument();
    expect(panel().getByText("Your terms")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Manage terms" })).toBeNull();
  });

  it("opens the remembered tab and remembers every change; broken storage opens Account", async () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "advanced");
    const first = await mount();
    expect(selectedTab()).toBe("Advanced");
    await openTab("Microphone");
    expect(localStorage.getItem(SETTINGS_TAB_KEY)).toBe("microphone");
    first.unmount();

    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    await mount();
    expect(selectedTab()).toBe("Account");
    await openTab("Hotkey");
    expect(selectedTab()).toBe("Hotkey");
  });

  it("keyboard: arrows wrap, Home and End jump, focus follows, only the selected tab is tabbable", async () => {
    await mount();
    const list = screen.getByRole("tablist", { name: "Settings areas" });
    expect(within(list).getAllByRole("tab").map((t) => t.tabIndex)).toEqual([0, -1, -1, -1, -1]);
    const keys: Array<[string, string]> = [
      ["ArrowLeft", "Advanced"],
      ["ArrowRight", "Account"],
      ["ArrowRight", "Hotkey"],
      ["End", "Advanced"],
      ["Home", "Account"],
    ];
    for (const [key, expected] of keys) {
      const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      act(() => {
        (document.activeElement === document.body ? tab("Account") : document.activeElement!).dispatchEvent(event);
      });
      await settle();
      expect(event.defaultPrevented).toBe(true);
      expect(selectedTab()).toBe(expected);
      expect(document.activeElement).toBe(tab(expected));
      expect(screen.getByRole("tabpanel")).toHaveAttribute("aria-labelledby", `settings-tab-${expected.toLowerCase()}`);
    }
    const other = new KeyboardEvent("keydown", { key: "a", bubbles: true, cancelable: true });
    tab("Account").dispatchEvent(other);
    expect(other.defaultPrevented).toBe(false);
  });
});

describe("changes", () => {
  it("sends one field, shows the answered record, and a failure shows its text and keeps the values", async () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "advanced");
    await mount();
    const box = screen.getByRole("checkbox", { name: "Launch Sayo at login" });
    const held = fake.hold("update_settings");
    fireEvent.click(box);
    // Nothing is shown as changed before the native side answers.
    expect(box).not.toBeChecked();
    held.resolve(settings({ autostart: true }));
    await settle();
    expect(box).toBeChecked();
    expect(fake.callsOf("update_settings")).toEqual([{ patch: { autostart: true } }]);

    const refused = fake.hold("update_settings");
    fireEvent.click(box);
    refused.reject("Permission denied (os error 13)");
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("Permission denied (os error 13)");
    expect(box).toBeChecked();

    // The next change clears the text.
    const next = fake.hold("update_settings");
    fireEvent.click(box);
    expect(screen.queryByRole("alert")).toBeNull();
    next.resolve(settings({ autostart: false }));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(box).not.toBeChecked();
  });

  it("an answer that arrives after a newer one never shows; the record is read again instead", async () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "advanced");
    const initial = fake.hold("get_settings");
    await mount({ saved: null });
    initial.resolve(settings());
    await settle();
    const box = screen.getByRole("checkbox", { name: "Launch Sayo at login" });
    const first = fake.hold("update_settings");
    const second = fake.hold("update_settings");
    fireEvent.click(box); // on
    fireEvent.click(box); // still shown off, so on again
    // The second save took the lock first and answered first; the first save answers last with
    // the older record.
    second.resolve(settings({ autostart: true, record_hotkey: "Alt+KeyK" }));
    await settle();
    fake.reply("get_settings", settings({ autostart: true, record_hotkey: "Alt+KeyK", input_device: "USB Podcast Mic" }));
    first.resolve(settings({ autostart: false }));
    await settle();
    expect(box).toBeChecked();
    expect(fake.names().filter((n) => n === "get_settings")).toHaveLength(2);
    await openTab("Microphone");
    expect(screen.getByRole("combobox", { name: "Source" })).toHaveValue("USB Podcast Mic");
  });

  it("the hotkey tab captures a chord, checks it, saves it, and shows a failed rebind", async () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "hotkey");
    await mount();
    expect(panel().getByText(/Hold the hotkey to record\./)).toBeInTheDocument();
    const capture = panel().getByRole("button", { name: "Ctrl + Shift + ;" });
    fake.fail("update_settings", "rebind failed: the chord is taken by another program");
    fireEvent.click(capture);
    fireEvent.keyDown(window, { key: "k", code: "KeyK", altKey: true });
    await settle();
    expect(fake.callsOf("validate_hotkey")).toEqual([{ chord: "Alt+KeyK" }]);
    expect(fake.callsOf("update_settings")).toEqual([{ patch: { record_hotkey: "Alt+KeyK" } }]);
    expect(screen.getByRole("alert")).toHaveTextContent("rebind failed: the chord is taken by another program");
    // The saved chord is still the one shown.
    expect(panel().getByRole("button", { name: "Ctrl + Shift + ;" })).toBeInTheDocument();
  });

  const desktop = (over: Partial<DesktopSession>): DesktopSession => ({
    display: "wayland",
    desktop: "KDE",
    hotkey: "portal",
    hotkey_trigger: null,
    hotkey_note: null,
    toggle_command: "/usr/bin/sayo --toggle",
    typing: "x11",
    typing_permission: "not_needed",
    typing_permission_remembered: false,
    ...over,
  });

  it("where the desktop binds the hotkey itself, the hotkey tab names the command instead of a chord", async () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "hotkey");
    fake.reply("get_desktop_session", desktop({ desktop: "sway", hotkey: "command" }));
    await mount();
    expect(panel().getByText(/This desktop binds the hotkey in its own keyboard settings/)).toBeInTheDocument();
    expect(panel().getByText("/usr/bin/sayo --toggle")).toBeInTheDocument();
    expect(panel().queryByRole("button", { name: "Ctrl + Shift + ;" })).not.toBeInTheDocument();
  });

  it("with the desktop's shortcuts portal, the hotkey tab shows the keys the desktop reports for each saved chord", async () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "hotkey");
    fake.reply("get_desktop_session", desktop({ hotkey_trigger: "Ctrl+:" }));
    fake.reply("get_desktop_session", desktop({ hotkey_trigger: "Alt+K" }));
    await mount();
    expect(panel().getByText("Ctrl+:")).toBeInTheDocument();
    fake.reply("update_settings", settings({ record_hotkey: "Alt+KeyK" }));
    fireEvent.click(panel().getByRole("button", { name: "Ctrl + Shift + ;" }));
    fireEvent.keyDown(window, { key: "k", code: "KeyK", altKey: true });
    await settle();
    expect(panel().getByText("Alt+K")).toBeInTheDocument();
    expect(fake.names().filter((n) => n === "get_desktop_session")).toHaveLength(2);
  });

  it("after the desktop's shortcuts portal stopped, the hotkey tab says what happened to the binding", async () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "hotkey");
    const note = "The desktop's shortcuts portal stopped at 14:02:31; Sayo bound the hotkey again at 14:02:32.";
    fake.reply("get_desktop_session", desktop({ hotkey_trigger: "Ctrl+:", hotkey_note: note }));
    await mount();
    expect(panel().getByText(note)).toBeInTheDocument();
    expect(panel().getByText("Ctrl+:")).toBeInTheDocument();
  });

  it("the microphone tab lists the devices by name and sends the name, or null for System default", async () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "microphone");
    await mount({ saved: settings({ input_device: "USB Podcast Mic" }) });
    const select = screen.getByRole("combobox", { name: "Source" });
    expect(select).toHaveAttribute("id", "input-device");
    expect(within(select).getAllByRole("option").map((o) => [o.textContent, (o as HTMLOptionElement).value])).toEqual([
      ["System default", ""],
      ["Built-in Audio Analog Stereo — 44.1 kHz, 2 channels (default)", "Built-in Audio Analog Stereo"],
      ["USB Podcast Mic — 48 kHz, 1 channel", "USB Podcast Mic"],
    ]);
    expect(select).toHaveValue("USB Podcast Mic");
    fake.reply("update_settings", settings({ input_device: null }));
    fireEvent.change(select, { target: { value: "" } });
    await settle();
    expect(select).toHaveValue("");
    fake.reply("update_settings", settings({ input_device: "Built-in Audio Analog Stereo" }));
    fireEvent.change(select, { target: { value: "Built-in Audio Analog Stereo" } });
    await settle();
    expect(fake.callsOf("update_settings")).toEqual([
      { patch: { input_device: null } },
      { patch: { input_device: "Built-in Audio Analog Stereo" } },
    ]);
  });

  it("a chosen device that is not connected keeps its own entry instead of showing System default", async () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "microphone");
    fake.reply("list_input_devices", []);
    await mount({ saved: settings({ input_device: "Headset (unplugged)" }), listed: false });
    const select = screen.getByRole("combobox", { name: "Source" });
    expect(select).toHaveValue("Headset (unplugged)");
    expect(within(select).getAllByRole("option").map((o) => o.textContent)).toEqual([
      "System default",
      "Headset (unplugged) — not connected",
    ]);
  });

  // Only a list that answered without the saved device makes it "not connected".
  it.each([
    ["while the list loads", () => void fake.hold("list_input_devices"), ["System default", "USB Podcast Mic"]],
    ["when listing fails", () => void fake.fail("list_input_devices", "no server"), ["System default", "USB Podcast Mic"]],
    [
      "once listed",
      () => void fake.reply("list_input_devices", devices),
      ["System default", "Built-in Audio Analog Stereo — 44.1 kHz, 2 channels (default)", "USB Podcast Mic — 48 kHz, 1 channel"],
    ],
    [
      "once listed without it",
      () => void fake.reply("list_input_devices", devices.slice(0, 1)),
      ["System default", "Built-in Audio Analog Stereo — 44.1 kHz, 2 channels (default)", "USB Podcast Mic — not connected"],
    ],
  ])("the saved device %s", async (_, script, options) => {
    localStorage.setItem(SETTINGS_TAB_KEY, "microphone");
    script();
    await mount({ saved: settings({ input_device: "USB Podcast Mic" }), listed: false });
    const select = screen.getByRole("combobox", { name: "Source" });
    expect(select).toHaveValue("USB Podcast Mic");
    expect(within(select).getAllByRole("option").map((o) => o.textContent)).toEqual(options);
  });

  it("the advanced tab opens the logs folder; a failure shows nothing", async () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "advanced");
    fake.fail("open_logs_folder", "no handler");
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Open logs folder" }));
    await settle();
    expect(fake.names()).toContain("open_logs_folder");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("account tab", () => {
  it("shows who is signed in, with the team, the role badge and the links they may use", async () => {
    await mount({ account: testAccount({ membership: { role: "owner", can_manage_billing: true } }) });
    expect(screen.getByRole("heading", { level: 2, name: "Ada Lovelace" })).toBeInTheDocument();
    expect(panel().getByText("ada@example.com")).toHaveClass("v-mono");
    expect(panel().getByText("Free — 2 / 30 minutes used this month")).toBeInTheDocument();
    expect(panel().getByText("owner")).toHaveClass("v-badge", "v-badge--active");
    fireEvent.click(panel().getByRole("button", { name: "Open dashboard" }));
    fireEvent.click(panel().getByRole("button", { name: "Manage team" }));
    await settle();
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([
      { url: `${SERVICE_ORIGIN}/dashboard` },
      { url: `${SERVICE_ORIGIN}/team` },
    ]);
  });

  it.each([
    ["a member who may not manage billing", testAccount({ membership: { can_manage_billing: false } }), false, true, "neutral"],
    ["an account without a team or membership", testAccount({ team: null, membership: null }), true, false, null],
    ["a membership without the flag", testAccount({ membership: { role: "member", can_manage_billing: undefined } }), true, true, "neutral"],
  ])("buttons and rows of %s", async (_, account, dashboard, team, badge) => {
    await mount({ account });
    expect(panel().queryByRole("button", { name: "Open dashboard" }) !== null).toBe(dashboard);
    expect(panel().queryByRole("button", { name: "Manage team" }) !== null).toBe(team);
    expect(panel().queryByText("Team") !== null).toBe(team);
    const role = panel().queryByText("member");
    if (badge) expect(role).toHaveClass("v-badge");
    else expect(role).toBeNull();
  });

  it("titles an account without a name by its e-mail", async () => {
    await mount({ account: testAccount({ user: { name: "", email: "nameless@example.com" } }) });
    expect(screen.getByRole("heading", { level: 2, name: "nameless@example.com" })).toBeInTheDocument();
  });

  it("Refresh hands the answered account over; Sign out clears it once logout answers", async () => {
    const fresh = testAccount({ user: { name: "Ada Byron", email: "ada@example.com" } });
    fake.reply("refresh_account", fresh);
    await mount();
    fireEvent.click(panel().getByRole("button", { name: "Refresh" }));
    await settle();
    expect(changes).toEqual([fresh]);

    const held = fake.hold("logout");
    fireEvent.click(panel().getByRole("button", { name: "Sign out" }));
    await settle();
    expect(changes).toEqual([fresh]);
    held.resolve(null);
    await settle();
    expect(changes).toEqual([fresh, null]);
  });

  it("a failed refresh or sign-out shows nothing and changes nothing", async () => {
    fake.fail("refresh_account", "network error: timed out").fail("logout", "channel closed");
    await mount();
    fireEvent.click(panel().getByRole("button", { name: "Refresh" }));
    fireEvent.click(panel().getByRole("button", { name: "Sign out" }));
    await settle();
    expect(changes).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("dictionary tab", () => {
  it("reads both cached views each time it is shown and opens the terms screen", async () => {
    fake.reply("get_terms", { terms: [], count: 12, limit: 500, fetched_at: null, error: null });
    fake.reply("get_project_terms", projectView({ project_dir: "/tmp/loose" }));
    await mount();
    await openTab("Dictionary");
    expect(panel().getByText("12 / 500")).toBeInTheDocument();
    expect(panel().getByText("/tmp/loose")).toBeInTheDocument();
    await openTab("Account");
    await openTab("Dictionary");
    expect(fake.names().filter((n) => n === "get_terms" || n === "get_project_terms")).toEqual([
      "get_terms",
      "get_project_terms",
      "get_terms",
      "get_project_terms",
    ]);
    expect(fake.names()).not.toContain("refresh_terms");
    fireEvent.click(panel().getByRole("button", { name: "Manage terms" }));
    expect(opened).toEqual(["terms"]);
  });

  it("keeps Loading in a row whose view could not be read", async () => {
    fake.fail("get_terms", "boom").fail("get_project_terms", "boom");
    localStorage.setItem(SETTINGS_TAB_KEY, "dictionary");
    await mount();
    expect(panel().getAllByText("Loading")).toHaveLength(2);
  });
});
