// The onboarding: its step order, its error texts, and its roads through the real components
// against a fake native side, keyboard focus included.
import { fireEvent, render, screen } from "@testing-library/react";
import { SERVICE_DOMAIN, SITE_DOMAIN, SITE_ORIGIN } from "../../sites";
import { testAccount } from "../../test/accounts";
import { testSettings } from "../../test/settings";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../../test/fakeBridge";
import type { Account } from "../../types";
import OnboardingFlow from "./OnboardingFlow";
import { isMacPlatform } from "./SetupSteps";
import { nextStep, signInErrorText, twoFactorErrorText, type Step, type StepEvent } from "./texts";

const account: Account = testAccount();

const settings = testSettings({ api_base_url: "https://sayo.app" });

let fake: FakeBridge;
let completed: Account[];
beforeEach(() => {
  fake = installBridge("main");
  fake.reply("get_settings", settings);
  completed = [];
});
afterEach(uninstallBridge);

async function mount() {
  const view = render(<OnboardingFlow onComplete={(a) => completed.push(a)} />);
  await settle();
  return view;
}

const caption = () => document.querySelector("header .v-label")?.textContent;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const press = async (name: string) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
};
const submitForm = async () => {
  fireEvent.submit(document.querySelector("form")!);
  await settle();
};

async function toSignIn() {
  await mount();
  await press("Get started");
}

describe("texts", () => {
  it.each<[Step, StepEvent, Step | "done"]>([
    ["welcome", "get-started", "login"],
    ["login", "signed-in", "permissions"],
    ["login", "create-account", "signup"],
    ["signup", "signed-in", "permissions"],
    ["signup", "sign-in-instead", "login"],
    ["permissions", "autostart-saved", "hotkey"],
    ["hotkey", "hotkey-saved", "done"],
    ["welcome", "signed-in", "welcome"],
    ["permissions", "hotkey-saved", "permissions"],
  ])("%s then %s goes to %s", (step, event, next) => {
    expect(nextStep(step, event)).toBe(next);
  });

  const cannotReach = `Cannot reach ${SERVICE_DOMAIN}. Check your connection and try again.`;
  it.each([
    ["client error: unexpected status 401: These Credentials Do Not Match our records.", "That email and password do not match. Try again, or create an account."],
    ["network error: Could not connect to server", cannotReach],
    ["validation failed", "validation failed"],
    ["unauthorized — please sign in again", "unauthorized — please sign in again"],
  ])("sign-in refused with %s shows %s", (raw, shown) => {
    expect(signInErrorText(raw)).toBe(shown);
  });

  it.each([
    ["client error: unexpected status 422: Invalid code", "That code did not match. Try again."],
    ["client error: credentials do not match", "That code did not match. Try again."],
    ["client error: unexpected status 410: challenge expired", "That challenge expired. Go back and sign in again."],
    ["network error: timed out", cannotReach],
    ["server error: 503 Service Unavailable: busy", "server error: 503 Service Unavailable: busy"],
  ])("two-factor refused with %s shows %s", (raw, shown) => {
    expect(twoFactorErrorText(raw)).toBe(shown);
  });

  it.each([
    ["MacIntel", "", true],
    ["", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", true],
    ["Linux x86_64", "Mozilla/5.0 (Macintosh)", false],
    ["Linux x86_64", "", false],
  ])("platform %j with user agent %j counts as macOS: %s", (platform, agent, mac) => {
    expect(isMacPlatform(platform, agent)).toBe(mac);
  });
});

it("walks from the welcome through two-factor, start at login and the hotkey to the shell", async () => {
  await mount();
  expect(caption()).toBe("Welcome");
  expect(screen.getByRole("heading", { name: "Sayo" })).toHaveFocus();
  await press("Get started");

  expect(caption()).toBe("Sign in");
  expect(screen.getByLabelText("Email")).toHaveFocus();
  expect(screen.getByText(`Use your ${SERVICE_DOMAIN} email and password.`)).toBeInTheDocument();
  fake.reply("login", { kind: "two_factor_required", challenge: "chal_1", methods: ["totp", "recovery_code"] });
  type("Email", " ada@example.com");
  type("Password", " secret ");
  await submitForm();
  // An e-mail field drops blanks around its value itself; the password goes as typed.
  expect(fake.callsOf("login")).toEqual([{ email: "ada@example.com", password: " secret " }]);

  expect(screen.getByRole("heading", { name: "Two-factor check" })).toBeInTheDocument();
  const code = () => screen.getByRole("textbox");
  expect(code()).toHaveFocus();
  expect(code()).toHaveAttribute("maxlength", "6");
  expect(code()).toHaveAttribute("inputmode", "numeric");
  expect(screen.getByRole("button", { name: "Authenticator" })).toHaveAttribute("aria-pressed", "true");
  type("6-digit code", "12");
  await press("Recovery code");
  expect(code()).toHaveValue("");
  expect(code()).toHaveAttribute("maxlength", "64");
  expect(screen.getByLabelText("Recovery code")).toBe(code());
  await press("Authenticator");
  type("6-digit code", " 123456 ");
  fake.reply("verify_two_factor", account);
  await submitForm();
  expect(fake.callsOf("verify_two_factor")).toEqual([
    { email: "ada@example.com", challenge: "chal_1", method: "totp", code: "123456" },
  ]);

  expect(caption()).toBe("Permissions");
  expect(screen.getByRole("heading", { name: "One permission" })).toHaveFocus();
  expect(screen.getByText("No operating system permission is needed. Sayo types at the cursor directly.")).toBeInTheDocument();
  expect(screen.queryByRole("button", { name: "Open Accessibility settings" })).toBeNull();
  const start = screen.getByRole("checkbox", { name: "Start Sayo when my computer starts" });
  expect(start).not.toBeChecked();
  fireEvent.click(start);
  await press("Next");
  expect(fake.callsOf("update_settings")).toEqual([{ patch: { autostart: true } }]);

  expect(caption()).toBe("Hotkey");
  expect(screen.getByRole("heading", { name: "Your hotkey" })).toHaveFocus();
  expect(screen.getByRole("button", { name: "Ctrl + Shift + ;" })).toBeInTheDocument();
  expect(completed).toEqual([]);
  await press("Finish setup");
  expect(fake.callsOf("update_settings")[1]).toEqual({ patch: { record_hotkey: "Ctrl+Shift+Semicolon" } });
  expect(completed).toEqual([account]);
});

describe("sign-in", () => {
  it("keeps Sign in disabled until both fields hold something; spaces count", async () => {
    await toSignIn();
    const submit = () => screen.getByRole("button", { name: "Sign in" });
    expect(submit()).toBeDisabled();
    type("Email", "a@b.c");
    expect(submit()).toBeDisabled();
    type("Password", "   ");
    expect(submit()).toBeEnabled();
  });

  it("shows a refusal under the fields, marks them, keeps what was typed and never shows the password", async () => {
    fake.fail("login", "client error: unexpected status 400: {\"password\":\"hunter22\"}");
    await toSignIn();
    type("Email", "ada@example.com");
    type("Password", "hunter22");
    await submitForm();
    expect(screen.getByRole("alert")).toHaveTextContent('client error: unexpected status 400: {"password":"•••"}');
    expect(screen.getByLabelText("Email")).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByLabelText("Password")).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByLabelText("Password")).toHaveValue("hunter22");
    expect(screen.getByRole("button", { name: "Sign in" })).toBeEnabled();
  });

  // A password that happens to be part of the service's wording must not stop the text from being
  // recognised.
  it.each([
    ["match", "client error: unexpected status 401: These credentials do not match our records.", "That email and password do not match. Try again, or create an account."],
    ["work", "network error: Could not connect to server", `Cannot reach ${SERVICE_DOMAIN}. Check your connection and try again.`],
  ])("with the password %j a refusal reading %j still shows the mapped text", async (password, raw, shown) => {
    fake.fail("login", raw);
    await toSignIn();
    type("Email", "ada@example.com");
    type("Password", password);
    await submitForm();
    expect(screen.getByRole("alert")).toHaveTextContent(shown);
  });

  it("ignores a second submit while the first runs", async () => {
    const held = fake.hold("login");
    await toSignIn();
    type("Email", "ada@example.com");
    type("Password", "pw");
    await submitForm();
    await submitForm();
    expect(screen.getByRole("button", { name: "Signing in" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Create account" })).toBeDisabled();
    held.resolve({ kind: "account", account });
    await settle();
    expect(fake.callsOf("login")).toHaveLength(1);
    expect(caption()).toBe("Permissions");
  });

  it("Back from two-factor returns to the form with what was typed", async () => {
    fake.reply("login", { kind: "two_factor_required", challenge: "c", methods: [] });
    await toSignIn();
    type("Email", "ada@example.com");
    type("Password", "pw");
    await submitForm();
    // No methods listed: the authenticator form, without method buttons.
    expect(screen.getByLabelText("6-digit code")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Authenticator" })).toBeNull();
    type("6-digit code", "      ");
    expect(screen.getByRole("button", { name: "Verify" })).toBeDisabled();
    await press("Back");
    expect(screen.getByLabelText("Email")).toHaveValue("ada@example.com");
    expect(screen.getByLabelText("Password")).toHaveValue("pw");
  });

  it("a refused code shows the mapped text and keeps the form", async () => {
    fake.reply("login", { kind: "two_factor_required", challenge: "c", methods: ["totp"] });
    fake.fail("verify_two_factor", "client error: unexpected status 422: The code was INVALID");
    await toSignIn();
    type("Email", "ada@example.com");
    type("Password", "pw");
    await submitForm();
    type("6-digit code", "000000");
    await submitForm();
    expect(screen.getByRole("alert")).toHaveTextContent("That code did not match. Try again.");
    expect(screen.getByLabelText("6-digit code")).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByRole("button", { name: "Verify" })).toBeEnabled();
  });

  it("an account with only a security key finishes on the web", async () => {
    fake.reply("login", { kind: "two_factor_required", challenge: "c", methods: ["webauthn"] });
    await toSignIn();
    type("Email", "ada@example.com");
    type("Password", "pw");
    await submitForm();
    expect(screen.getByRole("heading", { name: "Finish signing in on the web" })).toHaveFocus();
    await press(`Open ${SITE_DOMAIN}`);
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([{ url: `${SITE_ORIGIN}/login` }]);
    await press("Back");
    expect(screen.getByRole("heading", { name: "Sign in" })).toBeInTheDocument();
  });

  it("Create account and its Sign in link switch between the two forms", async () => {
    await toSignIn();
    await press("Create account");
    expect(caption()).toBe("Create account");
    expect(screen.getByLabelText("Name")).toHaveFocus();
    fake.reply("register", account);
    type("Name", "Ada");
    type("Email", "ada@example.com");
    type("Password", "password1");
    await submitForm();
    expect(caption()).toBe("Permissions");
  });
});

describe("after sign-in", () => {
  async function toPermissions() {
    fake.reply("login", { kind: "account", account });
    await toSignIn();
    type("Email", "ada@example.com");
    type("Password", "pw");
    await submitForm();
  }

  it("a failed save keeps the step and shows nothing; each Next sends its own update", async () => {
    fake.fail("update_settings", "cannot write the login entry: Permission denied (os error 13)");
    await toPermissions();
    await press("Next");
    await press("Next");
    expect(caption()).toBe("Permissions");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(fake.callsOf("update_settings")).toEqual([{ patch: { autostart: false } }, { patch: { autostart: false } }]);
  });

  it("the hotkey step waits for the settings, takes a captured chord and saves it", async () => {
    fake = installBridge("main");
    const held = fake.hold("get_settings");
    await toPermissions();
    await press("Next");
    expect(screen.getByRole("button", { name: "Finish setup" })).toBeDisabled();
    held.resolve(settings);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Ctrl + Shift + ;" }));
    fireEvent.keyDown(document.body, { key: "d", code: "KeyD", altKey: true });
    await settle();
    expect(fake.callsOf("validate_hotkey")).toEqual([{ chord: "Alt+KeyD" }]);
    const saving = fake.hold("update_settings");
    await press("Finish setup");
    expect(screen.getByRole("button", { name: "Saving" })).toBeDisabled();
    saving.resolve(settings);
    await settle();
    expect(fake.callsOf("update_settings").at(-1)).toEqual({ patch: { record_hotkey: "Alt+KeyD" } });
    expect(completed).toEqual([account]);
  });
});

describe("the permission step on a desktop that types through its remote-desktop portal", () => {
  const session = (typing: string, typing_permission: string, typing_permission_remembered = true) => ({
    display: "wayland",
    desktop: "KDE",
    hotkey: "portal",
    hotkey_trigger: null,
    hotkey_note: null,
    toggle_command: "/usr/bin/sayo --toggle",
    typing,
    typing_permission,
    typing_permission_remembered,
  });

  async function toPermissions() {
    fake.reply("login", { kind: "account", account });
    await toSignIn();
    type("Email", "ada@example.com");
    type("Password", "pw");
    await submitForm();
    expect(caption()).toBe("Permissions");
  }

  it("says the desktop asks once, and Allow typing shows the desktop's answer", async () => {
    fake.reply("get_desktop_session", session("remote desktop", "unknown"));
    await toPermissions();
    expect(screen.getByText("Your desktop asks once before Sayo may type at the cursor.")).toBeInTheDocument();
    expect(screen.queryByText(/No operating system permission/)).toBeNull();

    fake.fail("request_typing_permission", "The desktop did not let Sayo type (cancelled by the user).");
    const answer = fake.hold("request_typing_permission");
    await press("Allow typing");
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Your desktop did not allow typing. Press Allow typing again and choose to allow it in your desktop's dialog.",
    );

    await press("Allow typing");
    expect(screen.getByRole("button", { name: "Waiting for your desktop" })).toBeDisabled();
    answer.resolve("granted");
    await settle();
    expect(screen.getByRole("status")).toHaveTextContent("Typing is allowed.");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(fake.callsOf("request_typing_permission")).toHaveLength(2);

    await press("Next");
    expect(caption()).toBe("Hotkey");
  });

  it.each<[string, boolean, string]>([
    ["remembers the answer", true, "Your desktop asks once before Sayo may type at the cursor."],
    [
      "cannot remember it",
      false,
      "Your desktop asks each time Sayo starts, once, before Sayo may type at the cursor: it cannot remember the answer.",
    ],
  ])("says how often a desktop that %s asks", async (_what, remembered, text) => {
    fake.reply("get_desktop_session", session("remote desktop", "unknown", remembered));
    await toPermissions();
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("shows a permission the desktop remembered as allowed", async () => {
    fake.reply("get_desktop_session", session("remote desktop", "granted"));
    await toPermissions();
    expect(screen.getByRole("status")).toHaveTextContent("Typing is allowed.");
  });

  it.each([
    ["x11", "not_needed"],
    ["virtual keyboard", "not_needed"],
  ])("stays as it is where typing goes through %s", async (typing, permission) => {
    fake.reply("get_desktop_session", session(typing, permission));
    await toPermissions();
    expect(screen.getByText("No operating system permission is needed. Sayo types at the cursor directly.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Allow typing" })).toBeNull();
  });

  it("says where the transcripts go on a desktop that offers no way to type", async () => {
    fake.reply("get_desktop_session", session("none", "not_needed"));
    await toPermissions();
    expect(
      screen.getByText(
        "This desktop lets no application type into other windows, so Sayo puts each transcript on the clipboard for you to paste.",
      ),
    ).toBeInTheDocument();
    expect(screen.queryByText(/No operating system permission/)).toBeNull();
    expect(screen.queryByRole("button", { name: "Allow typing" })).toBeNull();
    await press("Next");
    expect(caption()).toBe("Hotkey");
  });
});
