// The browser sign-in (codes by event, first peek and polling; one exchange at a time) and the
// create-account form.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { exchangeErrorText, providerErrorText, SignUpForm, useBrowserSignIn } from "./TermsManager";
import { SERVICE_ORIGIN } from "../sites";
import { testAccount } from "../test/accounts";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../test/fakeBridge";
import type { Account } from "../types";

const account = (email = "ada@example.com"): Account => testAccount({ user: { name: "Ada", email } });

let fake: FakeBridge;
let done: Account[];
beforeEach(() => {
  fake = installBridge("main");
  done = [];
});
afterEach(() => {
  vi.useRealTimers();
  uninstallBridge();
});

function Harness() {
  const b = useBrowserSignIn((a) => done.push(a));
  return (
    <div>
      <div data-testid="stage">{b.stage}</div>
      <div data-testid="busy">{String(b.busy)}</div>
      <div data-testid="error">{b.error ?? ""}</div>
      <button onClick={b.start}>start</button>
      <button onClick={b.cancel}>cancel</button>
    </div>
  );
}

const stage = () => screen.getByTestId("stage").textContent;
const shownError = () => screen.getByTestId("error").textContent;
let codeNumber = 0;
const freshCode = () => `code-${++codeNumber}-${Math.random().toString(36).slice(2)}`;

async function mount() {
  const view = render(<Harness />);
  await settle();
  return view;
}

describe("texts", () => {
  it.each([
    ["client error: unexpected status 410: link expired", true],
    ["client error: unexpected status 400: Invalid code", true],
    ["client error: unexpected status 404: Code not_found", true],
    ["client error: unexpected status 404: NOT FOUND", true],
    ["client error: unexpected status 404: notfound", false],
    ["unauthorized — please sign in again", false],
    ["network error: connection refused", false],
  ])("an exchange refused with %s shows the expired-link text: %s", (raw, expired) => {
    const text = exchangeErrorText(raw);
    if (expired) expect(text).toBe("That sign-in link has expired. Please tap Continue with Google again.");
    else expect(text).toBe(raw);
  });

  it.each([
    ["denied", "You cancelled Google sign-in. No account changes were made."],
    ["access_denied", "You cancelled Google sign-in. No account changes were made."],
    ["expired", "That sign-in attempt expired. Please tap Continue with Google again."],
    ["flow_expired", "That sign-in attempt expired. Please tap Continue with Google again."],
    ["email_unverified", "Your email isn't verified yet. Sign in with your password first to finish setup."],
    ["server_error", "Sign-in failed: server_error. Please try again."],
  ])("the provider error %s shows %s", (value, text) => {
    expect(providerErrorText(value)).toBe(text);
  });
});

describe("browser sign-in", () => {
  it("opens the authorization page, polls while waiting and exchanges the code it finds", async () => {
    vi.useFakeTimers();
    const code = freshCode();
    fake.reply("oauth_start", { authorization_url: "https://sayo.app/oauth/x", flow_id: "f", expires_in: 600 });
    fake.reply("peek_pending_oauth_code", null).reply("peek_pending_oauth_code", null).reply("peek_pending_oauth_code", code);
    fake.reply("peek_pending_oauth_code", null);
    fake.reply("oauth_exchange", account());
    await mount();
    expect(fake.callsOf("peek_pending_oauth_code")).toHaveLength(1);

    fireEvent.click(screen.getByText("start"));
    await settle();
    expect(fake.callsOf("oauth_start")).toEqual([{ provider: "google" }]);
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://sayo.app/oauth/x" }]);
    expect(stage()).toBe("in_browser");

    await act(async () => vi.advanceTimersByTime(1000));
    await settle();
    expect(fake.callsOf("oauth_exchange")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1000));
    await settle();
    expect(fake.callsOf("oauth_exchange")).toEqual([{ code }]);
    expect(done).toHaveLength(1);
  });

  it("picks up a code that arrived before any sign-in form existed, by the first peek", async () => {
    const code = freshCode();
    fake.reply("peek_pending_oauth_code", code).reply("peek_pending_oauth_code", null);
    fake.reply("oauth_exchange", account());
    await mount();
    expect(fake.callsOf("oauth_exchange")).toEqual([{ code }]);
    expect(done).toHaveLength(1);
  });

  it("still signs in through the event after Cancel, and runs one exchange at a time", async () => {
    fake.reply("oauth_start", { authorization_url: "https://sayo.app/oauth/x", flow_id: "f", expires_in: 600 });
    await mount();
    fireEvent.click(screen.getByText("start"));
    await settle();
    fireEvent.click(screen.getByText("cancel"));
    expect(stage()).toBe("idle");

    const held = fake.hold("oauth_exchange");
    const code = freshCode();
    fake.emit("oauth-callback", code);
    fake.emit("oauth-callback", freshCode());
    expect(screen.getByTestId("busy")).toHaveTextContent("true");
    held.resolve(account());
    await settle();
    expect(fake.callsOf("oauth_exchange")).toEqual([{ code }]);
    expect(done).toHaveLength(1);
    expect(screen.getByTestId("busy")).toHaveTextContent("false");
  });

  it("never spends a code twice: a later form leaves a used code alone", async () => {
    const code = freshCode();
    fake.reply("oauth_exchange", account());
    const first = await mount();
    fake.emit("oauth-callback", code);
    await settle();
    first.unmount();
    // The native side still holds the announced code; the next form's first peek takes it.
    fake.reply("peek_pending_oauth_code", code);
    await mount();
    expect(fake.callsOf("oauth_exchange")).toHaveLength(1);
    expect(shownError()).toBe("");
  });

  it("a refused exchange, a provider error and a failed start show their texts and return to idle", async () => {
    fake.fail("oauth_exchange", "client error: unexpected status 404: Code not_found");
    await mount();
    fake.emit("oauth-callback", freshCode());
    await settle();
    expect(shownError()).toBe("That sign-in link has expired. Please tap Continue with Google again.");

    fake.emit("oauth-error", "access_denied");
    expect(shownError()).toBe("You cancelled Google sign-in. No account changes were made.");

    fake.reply("oauth_start", { authorization_url: "https://sayo.app/oauth/x", flow_id: "f", expires_in: 600 });
    fake.fail("plugin:opener|open_url", "Not allowed to open url https://sayo.app/oauth/x");
    fireEvent.click(screen.getByText("start"));
    await settle();
    expect(stage()).toBe("idle");
    expect(shownError()).toBe("Not allowed to open url https://sayo.app/oauth/x");
    expect(screen.getByTestId("busy")).toHaveTextContent("false");
  });

  it("ignores codes and provider errors once its owner is gone", async () => {
    const firstPeek = fake.hold("peek_pending_oauth_code");
    const { unmount } = await mount();
    unmount();
    await settle();
    expect(fake.listenerCount("oauth-callback")).toBe(0);
    expect(fake.listenerCount("oauth-error")).toBe(0);
    // A code by event, a provider error, and the first peek answering late: none is acted on.
    fake.emit("oauth-callback", freshCode());
    fake.emit("oauth-error", "access_denied");
    firstPeek.resolve(freshCode());
    await settle();
    expect(fake.callsOf("oauth_exchange")).toEqual([]);
    expect(done).toEqual([]);
  });
});

describe("create account", () => {
  let switched = 0;
  beforeEach(() => {
    switched = 0;
  });
  const mountForm = async () => {
    render(<SignUpForm variant="desktop" onComplete={(a) => done.push(a)} onSwitchToLogin={() => switched++} />);
    await settle();
  };
  const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
  const submit = async () => {
    fireEvent.submit(document.querySelector("form")!);
    await settle();
  };

  it("sends the name and e-mail trimmed and the password as typed, focusing the name first", async () => {
    fake.reply("register", account("new@example.com"));
    await mountForm();
    expect(screen.getByLabelText("Name")).toHaveFocus();
    type("Name", "  Ada Lovelace  ");
    type("Email", " new@example.com ");
    type("Password", " pass word ");
    await submit();
    expect(fake.callsOf("register")).toEqual([{ email: "new@example.com", password: " pass word ", name: "Ada Lovelace" }]);
    expect(done).toHaveLength(1);
  });

  // "email", at most one underscore or blank, then "taken", in any letter case.
  it.each(["validation failed: email_taken", "Email taken", "EMAILTAKEN", "client error: unexpected status 422: Email_Taken"])(
    "a refusal reading %s marks the e-mail as registered until it is edited",
    async (raw) => {
      fake.fail("register", raw);
      await mountForm();
      type("Email", "ada@example.com");
      await submit();
      expect(screen.getByLabelText("Email")).toHaveAttribute("aria-invalid", "true");
      expect(screen.getByRole("alert")).toHaveTextContent("That email is already registered. Sign in instead");
      fireEvent.click(screen.getByRole("button", { name: "Sign in instead" }));
      expect(switched).toBe(1);
      type("Email", "ada2@example.com");
      expect(screen.getByLabelText("Email")).not.toHaveAttribute("aria-invalid");
      expect(screen.queryByRole("alert")).toBeNull();
    },
  );

  it.each(["The email has already been taken.", "email  taken", "email__taken", "email-taken"])(
    "a refusal reading %s is shown as it is, the e-mail not marked",
    async (raw) => {
      fake.fail("register", raw);
      await mountForm();
      type("Email", "ada@example.com");
      await submit();
      expect(screen.getByRole("alert").textContent).toBe(raw);
      expect(screen.getByLabelText("Email")).not.toHaveAttribute("aria-invalid");
      expect(screen.queryByRole("button", { name: "Sign in instead" })).toBeNull();
    },
  );

  it("shows and hides the password, and opens the terms and privacy pages on the service's origin", async () => {
    await mountForm();
    expect(screen.getByLabelText("Password")).toHaveAttribute("type", "password");
    fireEvent.click(screen.getByRole("button", { name: "Show password" }));
    expect(screen.getByLabelText("Password")).toHaveAttribute("type", "text");
    fireEvent.click(screen.getByRole("button", { name: "Hide password" }));
    expect(screen.getByLabelText("Password")).toHaveAttribute("type", "password");
    fireEvent.click(screen.getByRole("button", { name: "terms of service" }));
    fireEvent.click(screen.getByRole("button", { name: "privacy policy" }));
    await settle();
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([
      { url: `${SERVICE_ORIGIN}/terms` },
      { url: `${SERVICE_ORIGIN}/privacy` },
    ]);
  });

  it("is busy while it submits: one request, and the Google button and the sign-in link wait", async () => {
    const held = fake.hold("register");
    await mountForm();
    type("Name", "Ada");
    type("Email", "ada@example.com");
    type("Password", "password1");
    await submit();
    await submit();
    expect(fake.callsOf("register")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Creating account" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Continue with Google" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Sign in" })).toBeDisabled();
    held.reject("server error: 500 Internal Server Error: down");
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("server error: 500 Internal Server Error: down");
    expect(screen.getByLabelText("Name")).toHaveValue("Ada");
  });
});
