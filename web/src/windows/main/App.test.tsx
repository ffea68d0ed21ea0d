// The main window shell: the account gate, the window showing itself when nobody is signed in,
// engine outputs turned into toasts, and the screen switching.
import { fireEvent, render, screen } from "@testing-library/react";
import App from "./App";
import { errorToastBody, errorToastTitle, freeMinutes, planLine, resetDate, transcriptionToastBody } from "./shellTexts";
import { SITE_DOMAIN, SITE_ORIGIN } from "../../sites";
import { testAccount } from "../../test/accounts";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../../test/fakeBridge";
import type { Account } from "../../types";

// The home screen is built elsewhere; here it only shows which account it was handed.
const homeProps: Array<{ account: Account }> = [];
// The onboarding is tested on its own; here it only hands over an account when told to.
vi.mock("../../screens/onboarding/OnboardingFlow", () => ({
  default: (props: { onComplete: (account: Account) => void }) => (
    <main aria-label="onboarding">
      <button onClick={() => props.onComplete(onboardedAccount)}>Finish onboarding</button>
    </main>
  ),
}));

vi.mock("../../screens/home/HomeScreen", () => ({
  default: (props: { account: Account; onOpenSettings: () => void; onOpenTerms: () => void }) => {
    homeProps.push(props);
    return (
      <main aria-label="home">
        <button onClick={props.onOpenSettings}>Settings</button>
        <button onClick={props.onOpenTerms}>Terms</button>
      </main>
    );
  },
}));

// The settings and terms screens are tested on their own; here they only offer their ways out.
vi.mock("../../screens/settings/SettingsScreen", () => ({
  default: (props: { onBack: () => void; onOpenTerms: () => void; onAccountChange: (a: Account | null) => void }) => (
    <main aria-label="settings">
      <button onClick={props.onBack}>Back</button>
      <button onClick={props.onOpenTerms}>Manage terms</button>
      <button onClick={() => props.onAccountChange(null)}>Sign out</button>
    </main>
  ),
}));

vi.mock("../../screens/terms/TermsScreen", () => ({
  default: (props: { onBack: () => void }) => (
    <main aria-label="terms">
      <button onClick={props.onBack}>Back</button>
    </main>
  ),
}));

const onboardedAccount: Account = testAccount({ user: { name: "Onboarded", email: "new@example.com" } });

function account(overrides: Partial<Account> = {}): Account {
  return {
    user: { name: "Ada", email: "ada@example.com" },
    team: { name: "Engines" },
    membership: { role: "member", status: "active", can_manage_billing: false, can_manage_team: false },
    plan: { tier: "free", on_pro: false, credit_balance_cents: 0 },
    usage: {
      free_seconds_used_this_month: 60,
      free_seconds_allowance: 1800,
      remaining_free_seconds: 1740,
      member_monthly_limit_seconds: null,
      member_remaining_seconds: null,
    },
    ...overrides,
  };
}

let fake: FakeBridge;
beforeEach(() => {
  fake = installBridge("main");
  homeProps.length = 0;
});
afterEach(() => {
  uninstallBridge();
  vi.restoreAllMocks();
});

async function renderApp(answer: Account | null) {
  fake.reply("get_account", answer);
  const view = render(<App />);
  await settle();
  return view;
}

// The stand-ins name themselves; the view shown is the one a reader finds as the page's main part.
const VIEWS = ["onboarding", "home", "settings", "terms"];
const shownView = () => VIEWS.find((name) => screen.queryByRole("main", { name })) ?? null;

describe("gate", () => {
  it("shows the loading view until get_account answers", async () => {
    const held = fake.hold("get_account");
    render(<App />);
    await settle();
    expect(screen.getByText("Loading your account")).toHaveClass("v-label");
    expect(fake.callsOf("plugin:window|show")).toHaveLength(0);
    held.resolve(null);
    await settle();
    expect(shownView()).toBe("onboarding");
  });

  it.each<[string, Account, string]>([
    ["a team but a null membership", account({ membership: null }), "Finish setup on the web"],
    ["no team", account({ team: null }), "Finish setup on the web"],
    ["a deactivated membership without a team", account({ team: undefined, membership: { role: "member", status: "deactivated" } }), "Finish setup on the web"],
    ["a deactivated membership", account({ membership: { role: "member", status: "deactivated" } }), "Your access is deactivated"],
  ])("an account with %s shows %s", async (_n, acct, heading) => {
    await renderApp(acct);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(heading);
  });

  it.each(["active", "Deactivated", "deactivated ", "invited"])("membership status %j passes the gate", async (status) => {
    await renderApp(account({ membership: { role: "member", status } }));
    expect(shownView()).toBe("home");
  });

  it("renders the team name as text, never as markup", async () => {
    const name = '<img src=x onerror="window.__pwned=1">Team';
    await renderApp(account({ team: { name }, membership: { role: "member", status: "deactivated" } }));
    expect(screen.getByText(name)).toHaveClass("v-mono");
    expect(document.querySelector("img")).toBeNull();
  });
});

describe("window", () => {
  it("is shown and focused at start when no account was restored", async () => {
    await renderApp(null);
    expect(fake.calls.filter((c) => c.cmd.startsWith("plugin:window|"))).toEqual([
      { cmd: "plugin:window|show", args: { label: "main" } },
      { cmd: "plugin:window|set_focus", args: { label: "main" } },
    ]);
  });

  it("is never shown while an account is held, and shown again on a sign-out event", async () => {
    await renderApp(account());
    expect(fake.callsOf("plugin:window|show")).toHaveLength(0);
    fake.emit("account-updated", account({ user: { name: "Bob", email: "b@x" } }));
    expect(fake.callsOf("plugin:window|show")).toHaveLength(0);
    fake.emit("account-updated", null);
    await settle();
    expect(shownView()).toBe("onboarding");
    expect(fake.callsOf("plugin:window|show")).toHaveLength(1);
    expect(fake.callsOf("plugin:window|set_focus")).toHaveLength(1);
  });

  it("ignores failures of show and focus", async () => {
    fake.fail("plugin:window|show", "window main not found").fail("plugin:window|set_focus", "nope");
    await renderApp(null);
    expect(shownView()).toBe("onboarding");
  });
});

describe("account updates", () => {
  it("applies an announced account at once while an account is held", async () => {
    await renderApp(account());
    fake.emit("account-updated", account({ user: { name: "Bob", email: "b@x" } }));
    expect(homeProps.at(-1)!.account.user.name).toBe("Bob");
  });

  it("holds an announced sign-in back while the onboarding runs, which then hands its account over", async () => {
    await renderApp(null);
    fake.emit("account-updated", account());
    expect(shownView()).toBe("onboarding");
    fireEvent.click(screen.getByRole("button", { name: "Finish onboarding" }));
    expect(shownView()).toBe("home");
    expect(homeProps.at(-1)!.account.user.name).toBe("Onboarded");
  });

  it("the last of the answer and the events decides", async () => {
    const held = fake.hold("get_account");
    render(<App />);
    await settle();
    fake.emit("account-updated", account());
    expect(shownView()).toBe("home");
    held.resolve(null);
    await settle();
    expect(shownView()).toBe("onboarding");
  });

  it("ends both subscriptions on unmount", async () => {
    const { unmount } = await renderApp(account());
    expect(fake.listenerCount("account-updated")).toBe(1);
    expect(fake.listenerCount("state-output")).toBe(1);
    unmount();
    await settle();
    expect(fake.listenerCount("account-updated")).toBe(0);
    expect(fake.listenerCount("state-output")).toBe(0);
  });
});

describe("status screens", () => {
  it("sign out calls logout and then shows the onboarding", async () => {
    await renderApp(account({ team: null }));
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await settle();
    expect(fake.names()).toContain("logout");
    expect(shownView()).toBe("onboarding");
  });

  it("finish setup opens the product web site from the button and the link", async () => {
    await renderApp(account({ membership: null }));
    fireEvent.click(screen.getByRole("button", { name: `Open ${SITE_DOMAIN}` }));
    fireEvent.click(screen.getByRole("button", { name: SITE_DOMAIN }));
    await settle();
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([{ url: SITE_ORIGIN }, { url: SITE_ORIGIN }]);
    expect(screen.getByRole("main")).toHaveClass("v-screen", "v-enter");
  });
});

describe("screens", () => {
  it("terms returns to the screen that opened it, and the screen survives a sign-out", async () => {
    await renderApp(account());
    fireEvent.click(screen.getByRole("button", { name: "Terms" }));
    expect(shownView()).toBe("terms");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(shownView()).toBe("home");

    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(shownView()).toBe("settings");
    fireEvent.click(screen.getByRole("button", { name: "Manage terms" }));
    expect(shownView()).toBe("terms");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(shownView()).toBe("settings");

    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await settle();
    expect(shownView()).toBe("onboarding");
    fireEvent.click(screen.getByRole("button", { name: "Finish onboarding" }));
    expect(shownView()).toBe("settings");
  });
});

describe("engine outputs", () => {
  it("an error becomes an error toast with the table's title and the output's message", async () => {
    await renderApp(account());
    fake.emit("state-output", {
      event: "error",
      kind: "network",
      message: "Could not reach Sayo.",
      actionable_url: null,
    });
    await settle();
    // No durationMs key at all: the native default for the level applies.
    expect(fake.callsOf("show_toast")).toStrictEqual([
      { level: "error", title: "Network problem", body: "Could not reach Sayo." },
    ]);
  });

  it("an error that kept the recording offers Try again for it, longer, and always says it is kept", async () => {
    await renderApp(account());
    const id = "0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8";
    fake.emit("state-output", {
      event: "error",
      kind: "server",
      message: "Sayo is having trouble (500). Your recording was not uploaded. The recording is kept, so you can try again.",
      actionable_url: null,
      kept_session_id: id,
    });
    // The page's own wording of a quota refusal gets the sentence too.
    fake.emit("state-output", {
      event: "error",
      kind: "quota",
      reason: "no_team",
      message: "No team. The recording is kept, so you can try again.",
      actionable_url: "https://sayo.app",
      kept_session_id: id,
    });
    await settle();
    const toasts = fake.callsOf("show_toast");
    expect(toasts[0]).toStrictEqual({
      level: "error",
      title: "Server problem",
      body: "Sayo is having trouble (500). Your recording was not uploaded. The recording is kept, so you can try again.",
      durationMs: 12000,
      retryId: id,
    });
    expect(toasts[1]).toMatchObject({ title: "Finish setup on the web", durationMs: 12000, retryId: id });
    expect(String(toasts[1]?.body)).toMatch(/to finish setup\. The recording is kept, so you can try again\.$/);
  });

  it("a transcript that could not be typed toasts ready first, then the typing error stays", async () => {
    await renderApp(account());
    const held = fake.hold("show_toast");
    fake.emit("state-output", {
      event: "transcription_done",
      text: "hello",
      chars: 5,
      seconds: 6,
      tier: "pro",
      remaining_free_seconds: 0,
      balance_cents: 0,
      session_id: "s1",
      injector: "none",
    });
    fake.emit("state-output", { event: "error", kind: "injector", message: "xdo failed", actionable_url: null });
    await settle();
    // The second toast waits for the first.
    expect(fake.callsOf("show_toast")).toHaveLength(1);
    held.resolve(null);
    await settle();
    expect(fake.callsOf("show_toast").map((t) => t?.title)).toStrictEqual(["Transcription ready", "Could not type"]);
  });

  it("a transition shows nothing", async () => {
    await renderApp(account());
    fake.emit("state-output", { event: "transition", state: "recording" });
    await settle();
    expect(fake.callsOf("show_toast")).toHaveLength(0);
  });

  it("a finished transcription patches the account, toasts, then refreshes the terms", async () => {
    await renderApp(account({ plan: { tier: "payg", on_pro: false, credit_balance_cents: 999, extra: 1 } }));
    fake.emit("state-output", {
      event: "transcription_done",
      text: "hello",
      chars: 5,
      seconds: 30,
      tier: "payg",
      remaining_free_seconds: 59,
      balance_cents: 5,
      session_id: "s1",
      injector: "direct",
    });
    await settle();
    const held = homeProps[homeProps.length - 1].account;
    expect(held.plan).toEqual({ tier: "payg", on_pro: false, credit_balance_cents: 5, extra: 1 });
    expect(held.usage.remaining_free_seconds).toBe(59);
    expect(held.usage.free_seconds_used_this_month).toBe(60);
    expect(held.user.name).toBe("Ada");
    expect(fake.callsOf("show_toast")).toStrictEqual([
      { level: "success", title: "Transcription ready", body: "30s captured. 0 free min left, then $0.05 credit." },
    ]);
    const names = fake.names();
    expect(names.indexOf("refresh_terms")).toBeGreaterThan(names.indexOf("show_toast"));
  });

  it("while signed out a finished transcription still toasts and refreshes the terms", async () => {
    fake.fail("refresh_terms", "unauthorized — please sign in again");
    await renderApp(null);
    fake.emit("state-output", {
      event: "transcription_done",
      text: "x",
      chars: 1,
      seconds: 12,
      tier: "pro",
      remaining_free_seconds: 0,
      balance_cents: 0,
      session_id: "s",
      injector: "none",
    });
    await settle();
    expect(fake.callsOf("show_toast")[0]).toMatchObject({ body: "12s captured. Pro plan, unlimited." });
    expect(fake.names()).toContain("refresh_terms");
    expect(shownView()).toBe("onboarding");
  });

  it("a toast that cannot be shown leaves only the console warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.fail("show_toast", "failed to open the toast window");
    await renderApp(account());
    fake.emit("state-output", { event: "error", kind: "audio", message: "No microphone", actionable_url: null });
    await settle();
    expect(warn).toHaveBeenCalledWith("toast failed", "failed to open the toast window");
  });
});

describe("toast texts", () => {
  it.each<[string, string | undefined, string]>([
    ["quota", "role_cannot_transcribe", "Team access"],
    ["quota", "member_deactivated", "Team access"],
    ["quota", "member_limit_reached", "Monthly cap reached"],
    ["quota", "no_team", "Finish setup on the web"],
    ["quota", "something_new", "Plan limit reached"],
    ["quota", undefined, "Plan limit reached"],
    ["auth", "whatever", "Signed out"],
    ["network", undefined, "Network problem"],
    ["permission", undefined, "Permission needed"],
    ["server", undefined, "Server problem"],
    ["audio", undefined, "Audio problem"],
    ["injector", undefined, "Could not type"],
    ["client", undefined, "Recording skipped"],
    ["disk", undefined, "Sayo"],
    ["toString", undefined, "Sayo"],
  ])("title of %s / %s is %s", (kind, reason, title) => {
    expect(errorToastTitle(kind, reason)).toBe(title);
  });

  const june = new Date(2026, 5, 14, 12);
  it.each<[string, string | undefined, string]>([
    ["quota", "role_cannot_transcribe", "Your team role is billing-only. Ask your team owner for the access role."],
    ["quota", "member_deactivated", "Your team access is deactivated. Contact your team owner."],
    [
      "quota",
      "member_limit_reached",
      "You have reached your monthly transcription cap. It resets July 1, or your owner can raise it.",
    ],
    ["quota", "no_team", `Your account is not attached to a team. Sign in at ${SITE_DOMAIN} to finish setup.`],
    ["quota", undefined, "service says <b>no</b>"],
    ["network", "member_limit_reached", "service says <b>no</b>"],
  ])("body of %s / %s", (kind, reason, body) => {
    expect(errorToastBody(kind, reason, "service says <b>no</b>", june, "en-US")).toBe(body);
  });

  it.each<[Date, string]>([
    [new Date(2026, 5, 30, 23, 59), "July 1"],
    [new Date(2026, 11, 31, 23, 0), "January 1"],
    [new Date(2027, 0, 31), "February 1"],
  ])("the cap resets on the first of the next month (%s)", (now, date) => {
    expect(resetDate(now, "en-US")).toBe(date);
  });

  it.each<[string, number, number, string]>([
    ["pro", 0, 0, "Pro plan, unlimited."],
    ["payg", 59, 5, "0 free min left, then $0.05 credit."],
    ["payg", 720, 450, "12 free min left, then $4.50 credit."],
    ["free", 1799, 0, "Free plan, 29 min remaining this month."],
    ["free", -300, 0, "Free plan, 0 min remaining this month."],
    ["team", 60, 0, "Free plan, 1 min remaining this month."],
  ])("plan line of %s, %s s, %s cents", (tier, remaining, cents, line) => {
    expect(planLine(tier, remaining, cents)).toBe(line);
  });

  it("free minutes are floored and never negative", () => {
    expect([freeMinutes(-1), freeMinutes(0), freeMinutes(119), freeMinutes(120)]).toEqual([0, 0, 1, 2]);
    expect(transcriptionToastBody(42, "pro", 0, 0)).toBe("42s captured. Pro plan, unlimited.");
  });
});
