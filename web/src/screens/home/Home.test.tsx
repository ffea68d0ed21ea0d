// The home screen: usage figures by plan and role, the record button's account check, the
// engine's state, the menu and the update notice.
import { fireEvent, render, screen, within } from "@testing-library/react";
import { SERVICE_ORIGIN } from "../../sites";
import { UPDATE_DISMISSED_KEY } from "../../storage";
import { testAccount } from "../../test/accounts";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../../test/fakeBridge";
import type { Account } from "../../types";
import HomeScreen from "./HomeScreen";
import { recordButtonLook } from "./RecordControls";
import { greeting, percentUsed, toneOf } from "../usage";

const account = testAccount;

let fake: FakeBridge;
let changes: Array<Account | null>;
let opened: string[];
beforeEach(() => {
  fake = installBridge("main");
  fake.reply("get_settings", { record_hotkey: "Ctrl+Shift+Semicolon" });
  changes = [];
  opened = [];
  localStorage.clear();
});
afterEach(uninstallBridge);

async function mount(acct = account()) {
  const view = render(
    <HomeScreen
      account={acct}
      onAccountChange={(a) => changes.push(a)}
      onOpenSettings={() => opened.push("settings")}
      onOpenTerms={() => opened.push("terms")}
    />,
  );
  await settle();
  return view;
}

const panel = () => within(screen.getByRole("region", { name: "Usage" }));
const recordButton = () => screen.getByRole("button", { name: /recording|Encoding|Transcribing|Typing/ });

describe("figures", () => {
  it.each([
    [{ name: "  Ada   Lovelace ", email: "x@y" }, "Ada"],
    [{ name: "   ", email: "grace.hopper@navy.mil" }, "grace.hopper"],
    [{ name: "", email: "a@b@c" }, "a"],
  ])("greets %j as %s", (user, shown) => {
    expect(greeting(user)).toBe(shown);
  });

  it.each([
    [1440, 1800, 80, "warn"],
    [1800, 1800, 100, "signal"],
    [5000, 1800, 100, "signal"],
    [1439, 1800, 80, "warn"],
    [0, 0, 0, "ink"],
    [1, 0, 100, "signal"],
    [100, 1800, 6, "ink"],
  ])("%i s used of %i s is %i %% (%s)", (used, limit, percent, tone) => {
    expect(percentUsed(used, limit)).toBe(percent);
    expect(toneOf(percentUsed(used, limit))).toBe(tone);
  });

  it.each([
    ["armed", "Stop recording", true],
    ["recording", "Stop recording", true],
    ["encoding", "Encoding", false],
    ["uploading", "Transcribing", false],
    ["injecting", "Typing", false],
    ["idle", "Start recording", true],
    ["paused", "Start recording", true],
    ["error", "Start recording", true],
  ])("in %s the button reads %s (enabled: %s)", (state, label, enabled) => {
    expect(recordButtonLook(state)).toMatchObject({ label, enabled });
  });
});

describe("usage panel", () => {
  const stat = () => panel().getAllByText(/\//)[0].closest(".v-stat-value") as HTMLElement;

  it("free plan at 80 % shows the warn tone, the remaining minutes and the upgrade link", async () => {
    await mount(account({ usage: { free_seconds_used_this_month: 1440, remaining_free_seconds: 360 } }));
    expect(panel().getByText("This month")).toBeInTheDocument();
    expect(stat()).toHaveTextContent("24 / 30min");
    expect(stat()).toHaveStyle({ color: "var(--warn)" });
    expect(panel().getByRole("progressbar", { name: "Free minutes used" })).toHaveAttribute("aria-valuenow", "80");
    expect(panel().getByText("6 min remaining")).toBeInTheDocument();
    fireEvent.click(panel().getByRole("button", { name: "Upgrade to Pro" }));
    await settle();
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([{ url: `${SERVICE_ORIGIN}/billing` }]);
  });

  it("free plan over its allowance with negative remaining seconds shows 100 % and 0 minutes", async () => {
    await mount(account({ usage: { free_seconds_used_this_month: 2000, remaining_free_seconds: -200 } }));
    expect(stat()).toHaveStyle({ color: "var(--signal)" });
    expect(panel().getByRole("progressbar")).toHaveAttribute("aria-valuenow", "100");
    expect(panel().getByText("0 min remaining")).toBeInTheDocument();
  });

  it("pay as you go: credit, hours, and who manages the balance", async () => {
    await mount(account({ plan: { credit_balance_cents: 1999 }, membership: { can_manage_billing: false } }));
    expect(panel().getByText("Pay as you go")).toHaveClass("v-badge--active");
    expect(stat()).toHaveTextContent("28 / 30free min");
    expect(panel().getByText("$19.99 team credit after that")).toBeInTheDocument();
    expect(
      panel().getByText("That is roughly 199 hours at $0.10 an hour. Your team owner manages the balance."),
    ).toBeInTheDocument();
    expect(panel().queryByRole("button", { name: "Upgrade to Pro" })).toBeNull();
  });

  it("pro: unlimited, with the renewal date when set", async () => {
    await mount(account({ plan: { on_pro: true, pro_renews_at: "2031-03-04T00:00:00Z", credit_balance_cents: 500 } }));
    expect(panel().getByText("Unlimited")).toBeInTheDocument();
    expect(panel().getByText("Pro")).toHaveClass("v-badge--ok");
    expect(panel().getByText(/^No caps on this team\. Renews .+\.$/)).toBeInTheDocument();
  });

  it("the access role sees only its own use against the cap, and the close-to-cap line", async () => {
    await mount(
      account({
        membership: { role: "access", can_manage_team: false },
        usage: { member_monthly_limit_seconds: 600, member_seconds_used_this_month: 540, member_remaining_seconds: 60 },
      }),
    );
    expect(panel().getByText("Your usage this month")).toBeInTheDocument();
    expect(panel().queryByText("Free minutes used")).toBeNull();
    expect(panel().getByRole("progressbar", { name: "Monthly cap used" })).toHaveAttribute("aria-valuenow", "90");
    expect(panel().getByText("1 min remaining")).toBeInTheDocument();
    expect(panel().getByText("You are close to your monthly cap. Ask your team owner to raise it.")).toBeInTheDocument();
  });

  it.each([
    ["access without a cap", { role: "access" }, { member_monthly_limit_seconds: null, member_seconds_used_this_month: 125 }, "Used this month", null],
    ["access with a cap of 0", { role: "access" }, { member_monthly_limit_seconds: 0, member_seconds_used_this_month: 125 }, "Used against your cap", "0"],
    ["member with a cap of 0", { role: "member" }, { member_monthly_limit_seconds: 0 }, null, null],
  ])("%s", async (_name, membership, usage, caption, percent) => {
    await mount(account({ membership, usage }));
    if (caption) expect(panel().getByText(caption)).toBeInTheDocument();
    if (percent) expect(panel().getByRole("progressbar", { name: "Monthly cap used" })).toHaveAttribute("aria-valuenow", percent);
    expect(panel().queryByText("Your cap")).toBeNull();
  });

  it("another role with a cap shows the cap strip under the plan", async () => {
    await mount(account({ usage: { member_monthly_limit_seconds: 3600, member_seconds_used_this_month: 600 } }));
    expect(panel().getByText("Your cap")).toBeInTheDocument();
    expect(panel().getByText("10 / 60 min")).toBeInTheDocument();
    expect(panel().getByRole("progressbar", { name: "Your monthly cap used" })).toHaveAttribute("aria-valuenow", "17");
    expect(panel().getByText("50 min remaining")).toBeInTheDocument();
  });

  it("Refresh hands the fresh account to the shell; a failure changes nothing", async () => {
    const fresh = account({ user: { name: "Fresh", email: "f@x" } });
    // The first Refresh is answered, the second refused.
    fake.reply("refresh_account", fresh).fail("refresh_account", "network error: offline");
    await mount();
    fireEvent.click(panel().getByRole("button", { name: "Refresh" }));
    await settle();
    expect(changes).toEqual([fresh]);

    fireEvent.click(panel().getByRole("button", { name: "Refresh" }));
    await settle();
    expect(fake.callsOf("refresh_account")).toHaveLength(2);
    expect(changes).toEqual([fresh]);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("recording", () => {
  it("checks the account, then starts; follows the engine; a second click while recording stops", async () => {
    fake.reply("refresh_account", account());
    await mount();
    expect(screen.getByText("Ctrl + Shift + ;")).toHaveClass("v-mono");
    fireEvent.click(recordButton());
    await settle();
    expect(fake.names().filter((n) => ["refresh_account", "start_recording", "stop_recording"].includes(n))).toEqual([
      "refresh_account",
      "start_recording",
    ]);
    expect(changes).toHaveLength(1);

    fake.emit("state-changed", "recording");
    expect(recordButton()).toHaveTextContent("Stop recording");
    expect(screen.getByText("Recording")).toBeInTheDocument();
    expect(fake.openChannels()).toBe(1);
    fireEvent.click(recordButton());
    await settle();
    expect(fake.callsOf("stop_recording")).toHaveLength(1);
    expect(fake.callsOf("refresh_account")).toHaveLength(1);

    fake.emit("state-changed", "uploading");
    expect(recordButton()).toBeDisabled();
    expect(screen.getByText("Transcribing", { selector: ".v-label" })).toBeInTheDocument();
    fake.emit("state-changed", "idle");
    await settle();
    expect(fake.openChannels()).toBe(0);
    expect(screen.getByText(/from any application/)).toBeInTheDocument();
  });

  it.each([
    ["an unauthorized refresh signs out", { error: "unauthorized — please sign in again" }, ["logout"], [null]],
    ["a refresh without a team signs out", { value: account({ team: null }) }, ["logout"], ["fresh", null]],
    ["a deactivated membership stops there", { value: account({ membership: { status: "deactivated" } }) }, [], ["fresh"]],
    ["any other failure starts anyway", { error: "network error: offline" }, ["start_recording"], []],
  ])("%s", async (_name, answer, sent, handed) => {
    if ("error" in answer) fake.fail("refresh_account", answer.error!);
    else fake.reply("refresh_account", answer.value);
    await mount();
    fireEvent.click(recordButton());
    await settle();
    expect(fake.names().filter((n) => ["logout", "start_recording"].includes(n))).toEqual(sent);
    expect(changes.map((c) => (c === null ? null : "fresh"))).toEqual(handed);
  });

  it("a billing-only role gets the notice instead of the button", async () => {
    await mount(account({ membership: { role: "billing" } }));
    expect(screen.queryByRole("button", { name: "Start recording" })).toBeNull();
    expect(screen.getByText("Your team role is billing-only, so this account cannot transcribe.")).toBeInTheDocument();
    expect(screen.getByText("billing")).toHaveClass("v-badge--caution");
  });
});

describe("menu", () => {
  const toggle = () => screen.getAllByRole("button", { name: /menu/ })[0];

  it("opens with its first item focused, closes on Escape and acts on its items", async () => {
    await mount();
    expect(toggle()).toHaveAttribute("aria-expanded", "false");
    expect(screen.queryByRole("menuitem")).toBeNull();
    fireEvent.click(toggle());
    const items = screen.getAllByRole("menuitem").map((i) => i.textContent);
    expect(items).toEqual(["Terms", "Settings", "Open dashboard", "Sign out"]);
    expect(screen.getByRole("menuitem", { name: "Terms" })).toHaveFocus();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(toggle()).toHaveAttribute("aria-expanded", "false");
    expect(toggle()).toHaveFocus();

    fireEvent.click(toggle());
    fireEvent.click(screen.getByRole("menuitem", { name: "Settings" }));
    expect(opened).toEqual(["settings"]);
    fireEvent.click(toggle());
    fireEvent.click(screen.getByRole("menuitem", { name: "Open dashboard" }));
    await settle();
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([{ url: `${SERVICE_ORIGIN}/dashboard` }]);
    fireEvent.click(toggle());
    fireEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    await settle();
    expect(fake.callsOf("logout")).toHaveLength(1);
    expect(changes).toEqual([null]);
  });

  it("hides Open dashboard from a member who cannot manage billing", async () => {
    await mount(account({ membership: { can_manage_billing: false } }));
    fireEvent.click(toggle());
    expect(screen.queryByRole("menuitem", { name: "Open dashboard" })).toBeNull();
  });
});

describe("update notice", () => {
  const offer = { available: true, current_version: "1.2.0", latest_version: "1.3.0", download_url: "https://sayo.app/dl", released_at: null, platform: "linux" };

  it("offers a newer version until dismissed, and stays quiet for that version only", async () => {
    fake.reply("check_for_update", offer);
    const first = await mount();
    expect(screen.getByRole("status")).toHaveTextContent("Sayo 1.3.0 is out. You are on 1.2.0.");
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await settle();
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://sayo.app/dl" }]);
    expect(screen.getByRole("status")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss update notice" }));
    expect(screen.queryByRole("status")).toBeNull();
    expect(localStorage.getItem(UPDATE_DISMISSED_KEY)).toBe("1.3.0");
    first.unmount();

    // The next check still offers 1.3.0, the one after it 1.4.0.
    fake.reply("check_for_update", { ...offer, latest_version: "1.4.0" });
    const second = await mount();
    expect(screen.queryByRole("status")).toBeNull();
    second.unmount();

    await mount();
    expect(screen.getByRole("status")).toHaveTextContent("Sayo 1.4.0 is out. You are on 1.2.0.");
  });

  it.each([
    ["no download address", { ...offer, download_url: "" }],
    ["not available", { ...offer, available: false }],
  ])("shows nothing with %s", async (_name, info) => {
    fake.reply("check_for_update", info);
    await mount();
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("kept recordings", () => {
  const mine = 41;
  const kept = (n: number, userId: number | null = mine, from = 0) =>
    Array.from({ length: n }, (_, i) => ({
      session_id: `0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e${i + from}`,
      user_id: userId,
      time: 1800000000 - i,
      duration_seconds: 9,
      chunk_count: 1,
      error: { kind: "server", message: "down" },
    }));
  const line = () => screen.queryByRole("status", { name: "Recordings not sent" });
  const others = () => screen.queryByRole("status", { name: "Recordings of another account" });
  const sentAgain = () => screen.queryByRole("status", { name: "Sent again" });
  const signedIn = () => account({ user: { id: mine, name: "Ada Lovelace", email: "ada@example.com" } });

  it("shows nothing while none is kept, then one line that follows the announced list", async () => {
    fake.reply("get_kept_recordings", []);
    await mount(signedIn());
    expect(line()).toBeNull();
    fake.emit("kept-recordings-changed", kept(2));
    expect(line()).toHaveTextContent("2 recordings were not sent");
    fake.emit("kept-recordings-changed", kept(1));
    expect(line()).toHaveTextContent("1 recording was not sent");
    fake.emit("kept-recordings-changed", []);
    expect(line()).toBeNull();
  });

  it("Try again sends them all and waits; Discard asks once more before they go", async () => {
    fake.reply("get_kept_recordings", kept(3));
    await mount(signedIn());
    expect(line()).toHaveTextContent("3 recordings were not sent");

    const sending = fake.hold("retry_kept_recordings");
    fireEvent.click(within(line()!).getByRole("button", { name: "Try again" }));
    await settle();
    expect(fake.callsOf("retry_kept_recordings")).toStrictEqual([{}]);
    expect(within(line()!).getByRole("button", { name: "Sending" })).toBeDisabled();
    sending.reject("Sayo is having trouble");
    await settle();
    expect(within(line()!).getByRole("button", { name: "Try again" })).toBeEnabled();

    fireEvent.click(within(line()!).getByRole("button", { name: "Discard" }));
    expect(line()).toHaveTextContent("Discard 3 recordings for good?");
    fireEvent.click(within(line()!).getByRole("button", { name: "Keep" }));
    expect(fake.callsOf("discard_kept_recordings")).toHaveLength(0);
    fireEvent.click(within(line()!).getByRole("button", { name: "Discard" }));
    fireEvent.click(within(line()!).getByRole("button", { name: "Discard" }));
    await settle();
    expect(fake.callsOf("discard_kept_recordings")).toStrictEqual(kept(3).map((r) => ({ id: r.session_id })));
  });

  it("another account's recordings, and those naming none, wait apart and can only be discarded", async () => {
    fake.reply("get_kept_recordings", [...kept(1), ...kept(2, 7, 1), ...kept(1, null, 3)]);
    await mount(signedIn());
    expect(line()).toHaveTextContent("1 recording was not sent");
    expect(others()).toHaveTextContent("3 recordings wait for another account");
    expect(within(others()!).queryByRole("button", { name: "Try again" })).toBeNull();

    fireEvent.click(within(others()!).getByRole("button", { name: "Discard" }));
    expect(others()).toHaveTextContent("Discard 3 recordings for good?");
    fireEvent.click(within(others()!).getByRole("button", { name: "Discard" }));
    await settle();
    expect(fake.callsOf("discard_kept_recordings")).toStrictEqual(
      [...kept(2, 7, 1), ...kept(1, null, 3)].map((r) => ({ id: r.session_id })),
    );
    fake.emit("kept-recordings-changed", kept(2));
    expect(line()).toHaveTextContent("2 recordings were not sent");
    expect(others()).toBeNull();
  });

  it("a transcript sent again stays reachable until it is copied or dismissed", async () => {
    fake.reply("get_kept_recordings", []);
    fake.reply("get_sent_again", true);
    await mount(signedIn());
    expect(sentAgain()).toHaveTextContent("Sent again");
    fireEvent.click(within(sentAgain()!).getByRole("button", { name: "Copy text" }));
    await settle();
    expect(fake.callsOf("copy_sent_again")).toHaveLength(1);
    fake.emit("sent-again-changed", false);
    expect(sentAgain()).toBeNull();

    fake.emit("sent-again-changed", true);
    fireEvent.click(within(sentAgain()!).getByRole("button", { name: "Dismiss" }));
    await settle();
    expect(fake.callsOf("dismiss_sent_again")).toHaveLength(1);
  });
});
