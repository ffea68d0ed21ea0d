// Each window's page in headless Chromium at its own size, against a fake native side: what it shows,
// its keyboard paths, a screenshot per page, and no request leaving the machine.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import {
  buildPages,
  callsOf,
  emit,
  launch,
  openWindow,
  outputDir,
  screenshot,
  sendLevel,
  serve,
  waitForCall,
} from "./harness.mjs";

const env = {};
const opened = [];

before(async () => {
  env.outDir = outputDir();
  const dist = await buildPages(env.outDir);
  const server = await serve(dist);
  env.origin = server.origin;
  env.server = server;
  const browser = await launch(env.outDir);
  env.context = browser.context;
  env.closeBrowser = browser.close;
});

after(async () => {
  await env.closeBrowser?.();
  await env.server?.close();
});

async function open(label, options) {
  const win = await openWindow(env, label, options);
  opened.push(win);
  return win;
}

// Every page: nothing but the local server was asked for, and no script error happened.
afterEach(async () => {
  for (const { page, requests, problems } of opened.splice(0)) {
    const outside = requests.filter((url) => !url.startsWith(`${env.origin}/`));
    assert.deepEqual(outside, [], "requests left the machine");
    assert.deepEqual(problems, [], "page errors");
    await page.close();
  }
});

const settings = (over = {}) => ({
  api_base_url: "https://sayo.example",
  record_hotkey: "Ctrl+Shift+Semicolon",
  input_device: null,
  autostart: false,
  last_email: null,
  model: "whisper-large-v3-turbo",
  project_scan_enabled: true,
  project_dir: null,
  deep_scan_enabled: false,
  ...over,
});

const account = (over = {}) => ({
  user: { name: "Ada Lovelace", email: "ada@example.com" },
  team: { name: "Analytical Engines" },
  membership: { role: "member", status: "active", can_manage_billing: false, can_manage_team: false },
  plan: { tier: "free", on_pro: false, pro_renews_at: null, credit_balance_cents: 0 },
  usage: {
    free_seconds_used_this_month: 120,
    free_seconds_allowance: 1800,
    remaining_free_seconds: 1680,
    member_monthly_limit_seconds: null,
    member_seconds_used_this_month: 0,
    member_remaining_seconds: null,
  },
  ...over,
});

const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent ?? "");

async function tabTo(page, text, limit = 12) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    if ((await focusedText(page)) === text) return;
  }
  assert.fail(`no focusable "${text}"`);
}

describe("main window", () => {
  it("signed out: shows the onboarding and shows and focuses its own window", async () => {
    const { page, requests } = await open("main", { replies: { get_account: { value: null } } });
    await page.getByRole("heading", { name: "Sayo" }).waitFor();
    await waitForCall(page, "plugin:window|set_focus");
    assert.deepEqual(await callsOf(page, "plugin:window|show"), [{ label: "main" }]);
    assert.deepEqual(await callsOf(page, "plugin:window|set_focus"), [{ label: "main" }]);

    // The typefaces come from the build's own files.
    await page.evaluate(() => document.fonts.ready);
    const loaded = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`),
    );
    assert.ok(loaded.some((f) => f.includes("Archivo") && f.endsWith("700")), `loaded: ${loaded}`);
    assert.ok(loaded.some((f) => f.includes("Spline Sans Mono")), `loaded: ${loaded}`);
    assert.ok(requests.some((u) => /\/assets\/archivo-latin-700-normal-[\w-]+\.woff2$/.test(u)));
    const body = await page.evaluate(() => {
      const s = getComputedStyle(document.body);
      return [s.backgroundColor, s.color, s.fontSize];
    });
    assert.deepEqual(body, ["rgb(230, 232, 233)", "rgb(0, 0, 0)", "17px"]);
    await screenshot(page, env, "main-onboarding");
  });

  it("onboarding by keyboard alone: sign-in, two-factor, start at login and hotkey, then home", async () => {
    const { page } = await open("main", {
      replies: {
        get_account: { value: null },
        login: { value: { kind: "two_factor_required", challenge: "chal_1", methods: ["totp", "recovery_code"] } },
        verify_two_factor: { value: account() },
        get_settings: { value: { record_hotkey: "Ctrl+Shift+Semicolon" } },
      },
    });
    const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent);
    await page.getByRole("heading", { name: "Sayo" }).waitFor();
    assert.equal(await focused(), "Sayo");
    await screenshot(page, env, "onboarding-1-welcome");
    await tabTo(page, "Get started");
    await page.keyboard.press("Enter");

    await page.waitForFunction(() => document.activeElement?.id === "login-email");
    await page.keyboard.type("ada@example.com");
    await page.keyboard.press("Tab");
    await page.keyboard.type("correct horse");
    await screenshot(page, env, "onboarding-2-sign-in");
    await page.keyboard.press("Enter");
    assert.deepEqual(await callsOf(page, "login"), [{ email: "ada@example.com", password: "correct horse" }]);

    await page.waitForFunction(() => document.activeElement?.id === "twofactor-code");
    await page.keyboard.type("1234567");
    assert.equal(await page.inputValue("#twofactor-code"), "123456");
    await screenshot(page, env, "onboarding-3-two-factor");
    await page.keyboard.press("Enter");
    await waitForCall(page, "verify_two_factor");
    assert.deepEqual(await callsOf(page, "verify_two_factor"), [
      { email: "ada@example.com", challenge: "chal_1", method: "totp", code: "123456" },
    ]);

    await page.waitForFunction(() => document.activeElement?.textContent === "One permission");
    await screenshot(page, env, "onboarding-4-permissions");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Space");
    await tabTo(page, "Next");
    await page.keyboard.press("Enter");
    await waitForCall(page, "update_settings");
    assert.deepEqual(await callsOf(page, "update_settings"), [{ patch: { autostart: true } }]);

    await page.waitForFunction(() => document.activeElement?.textContent === "Your hotkey");
    await tabTo(page, "Ctrl + Shift + ;");
    await page.keyboard.press("Enter");
    await page.getByText("Press a key combination").waitFor();
    await page.keyboard.press("Control+Alt+KeyK");
    await page.getByText("Ctrl + Alt + K").waitFor();
    assert.deepEqual(await callsOf(page, "validate_hotkey"), [{ chord: "Ctrl+Alt+KeyK" }]);
    await screenshot(page, env, "onboarding-5-hotkey");
    await tabTo(page, "Finish setup");
    await page.keyboard.press("Enter");
    await page.locator('[data-screen="home"]').waitFor();
    assert.deepEqual((await callsOf(page, "update_settings"))[1], { patch: { record_hotkey: "Ctrl+Alt+KeyK" } });
    await page.getByRole("heading", { name: "Ada" }).waitFor();
    await screenshot(page, env, "onboarding-6-home");
  });

  it("create account by keyboard, and the browser sign-in's wait panel", async () => {
    const { page } = await open("main", {
      replies: {
        get_account: { value: null },
        oauth_start: { value: { authorization_url: "https://sayo.app/oauth/authorize?flow_id=f", flow_id: "f", expires_in: 600 } },
      },
    });
    await page.getByRole("heading", { name: "Sayo" }).waitFor();
    await tabTo(page, "Get started");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.id === "login-email");
    await tabTo(page, "Create account");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.id === "signup-name");
    await screenshot(page, env, "onboarding-sign-up");
    await tabTo(page, " Continue with Google", 20);
    await page.keyboard.press("Enter");
    await page.getByText("Continue in your browser").waitFor();
    assert.deepEqual(await callsOf(page, "plugin:opener|open_url"), [{ url: "https://sayo.app/oauth/authorize?flow_id=f" }]);
    await screenshot(page, env, "onboarding-browser-wait");
    await tabTo(page, "Cancel");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Create account" }).waitFor();
  });

  it("while get_account has not answered: the loading view, and the window stays hidden", async () => {
    const { page } = await open("main", { replies: { get_account: { pending: true } } });
    await page.getByText("Loading your account").waitFor();
    assert.deepEqual(await callsOf(page, "plugin:window|show"), []);
    await screenshot(page, env, "main-loading");
  });

  it("signed in: never shows the window; keyboard moves between home, settings and terms", async () => {
    const terms = { terms: [], count: 0, limit: 500, fetched_at: 0, error: null };
    const { page } = await open("main", {
      replies: {
        get_account: { value: account() },
        get_settings: { value: settings() },
        list_input_devices: { value: [] },
        get_terms: { value: terms },
        refresh_terms: { value: terms },
      },
    });
    await page.locator('[data-screen="home"]').waitFor();
    await screenshot(page, env, "main-home");
    await tabTo(page, "");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Open menu");
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outline);
    assert.match(outline, /rgb\(0, 0, 0\) solid 2px/);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.textContent === "Terms");
    await screenshot(page, env, "main-home-menu");
    await page.keyboard.press("Tab");
    assert.equal(await focusedText(page), "Settings");
    await page.keyboard.press("Enter");
    await page.locator('[data-screen="settings"]').waitFor();
    // Only the selected tab is in the tab order; the arrow keys move between tabs.
    await tabTo(page, "Account");
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowRight");
    assert.equal(await focusedText(page), "Dictionary");
    await screenshot(page, env, "main-settings-dictionary");
    await tabTo(page, "Manage terms");
    await page.keyboard.press("Enter");
    await page.locator('[data-screen="terms"]').waitFor();
    await screenshot(page, env, "main-terms");
    await tabTo(page, "Back");
    await page.keyboard.press("Enter");
    await page.locator('[data-screen="settings"]').waitFor();
    // Back where it was: the remembered tab.
    assert.equal(await page.locator('[role="tab"][aria-selected="true"]').textContent(), "Dictionary");
    assert.deepEqual(await callsOf(page, "plugin:window|show"), []);
  });

  it("settings: the tab strip's rule spans the header's rule exactly; the tabs keep room for their focus ring", async () => {
    const { page } = await open("main", {
      replies: {
        get_account: { value: account() },
        get_settings: { value: settings() },
        list_input_devices: { value: [] },
      },
    });
    await page.evaluate(() => localStorage.setItem("sayo.settings.tab", "account"));
    await page.locator('[data-screen="home"]').waitFor();
    await page.getByRole("button", { name: "Open menu" }).click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    await page.getByRole("tablist", { name: "Settings areas" }).waitFor();
    const box = await page.evaluate(() => {
      const rect = (el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right };
      };
      const strip = document.querySelector('[role="tablist"]');
      const style = getComputedStyle(strip);
      return {
        header: rect(document.querySelector("header")),
        strip: rect(strip),
        rule: [style.borderBottomWidth, style.borderBottomStyle],
        firstTab: rect(strip.querySelector('[role="tab"]')),
      };
    });
    assert.deepEqual(box.rule, ["1px", "solid"]);
    assert.deepEqual(box.strip, box.header);
    // A focus ring reaches 4 px beyond its tab (2 px wide, 2 px away); the strip clips what overflows.
    assert.ok(box.firstTab.left - box.strip.left >= 4, JSON.stringify(box));
  });

  it("engine outputs become toasts through show_toast; a transcription refreshes the terms", async () => {
    const { page } = await open("main", { replies: { get_account: { value: account() } } });
    await page.locator('[data-screen="home"]').waitFor();
    await emit(page, "state-output", {
      event: "error",
      kind: "quota",
      reason: "no_team",
      message: "ignored",
      actionable_url: null,
    });
    await emit(page, "state-output", {
      event: "transcription_done",
      text: "hi",
      chars: 2,
      seconds: 42,
      tier: "pro",
      remaining_free_seconds: 0,
      balance_cents: 0,
      session_id: "s",
      injector: "direct",
    });
    await waitForCall(page, "refresh_terms");
    const toasts = await callsOf(page, "show_toast");
    assert.equal(toasts.length, 2);
    assert.deepEqual(Object.keys(toasts[0]).sort(), ["body", "level", "title"]);
    assert.equal(toasts[0].title, "Finish setup on the web");
    assert.match(toasts[0].body, /^Your account is not attached to a team\. Sign in at \S+ to finish setup\.$/);
    assert.deepEqual(toasts[1], { level: "success", title: "Transcription ready", body: "42s captured. Pro plan, unlimited." });
  });

  it("status screens: text from outside stays text; sign out by keyboard", async () => {
    const team = { name: '<img src=x onerror="window.__pwned=1">Night Shift' };
    const { page } = await open("main", {
      replies: { get_account: { value: account({ team, membership: { role: "member", status: "deactivated" } }) } },
    });
    await page.getByText("Your access is deactivated").waitFor();
    assert.equal(await page.locator(".v-mono").textContent(), team.name);
    assert.equal(await page.locator("img").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await screenshot(page, env, "main-deactivated");
    await tabTo(page, "Sign out");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Sayo" }).waitFor();
    assert.equal((await callsOf(page, "logout")).length, 1);
  });

  it("finish setup, with reduced motion: the entry animation is skipped", async () => {
    const { page } = await open("main", {
      replies: { get_account: { value: account({ team: null }) } },
      reducedMotion: "reduce",
    });
    await page.getByText("Finish setup on the web").waitFor();
    const children = await page.evaluate(() =>
      [...document.querySelector(".v-enter").children].map((c) => {
        const s = getComputedStyle(c);
        return [s.opacity, s.transform, s.animationName];
      }),
    );
    assert.deepEqual(children, [
      ["1", "none", "none"],
      ["1", "none", "none"],
    ]);
    await screenshot(page, env, "main-finish-setup");
  });

  it("without reduced motion the entry animation runs, staggered", async () => {
    const { page } = await open("main", { replies: { get_account: { value: account({ team: null }) } } });
    await page.getByText("Finish setup on the web").waitFor();
    const timing = await page.evaluate(() =>
      [...document.querySelector(".v-enter").children].map((c) => {
        const s = getComputedStyle(c);
        return [s.animationName, s.animationDelay];
      }),
    );
    assert.deepEqual(timing, [
      ["sayo-rise", "0s"],
      ["sayo-rise", "0.09s"],
    ]);
  });
});

describe("toast window", () => {
  const long =
    "Sayo read names from this project to spell them correctly. Review them on the Terms page, where you can switch any of them off again.";

  it("shows the latest toast with its whole body, in a window of the height it needs, and hides itself 180 ms after a click", async () => {
    const { page } = await open("toast", {
      replies: {
        get_latest_toast: {
          value: { id: 1, level: "info", title: "Using 12 terms from sayo", body: long, duration_ms: 60000 },
        },
      },
    });
    const card = page.getByRole("status");
    await card.waitFor();
    // The page asks for the height its message needs; the native side resizes the window to it.
    await waitForCall(page, "fit_toast_window");
    const [{ height }] = await callsOf(page, "fit_toast_window");
    assert.ok(height > 96, `asked for ${height} px`);
    await page.setViewportSize({ width: 380, height });
    const shown = await page.evaluate(() => {
      const body = document.querySelector("[data-toast-body]");
      const lineHeight = parseFloat(getComputedStyle(body).lineHeight);
      const card = body.closest("[role=status]");
      return {
        lines: Math.round(body.clientHeight / lineHeight),
        cut: body.scrollHeight > body.clientHeight || card.scrollHeight > card.clientHeight,
      };
    });
    assert.ok(shown.lines >= 3, `${shown.lines} lines`);
    assert.equal(shown.cut, false);
    await page.waitForTimeout(300);
    await screenshot(page, env, "toast-info");

    await emit(page, "toast-shown", { id: 2, level: "error", title: "", body: "Could not reach the service.", duration_ms: 60000 });
    await page.getByText("Could not reach the service.").waitFor();
    assert.equal(await page.locator(".v-label").textContent(), "Error");
    await page.waitForTimeout(300);
    await screenshot(page, env, "toast-error");

    const clickedAt = Date.now();
    await card.click();
    await waitForCall(page, "plugin:window|hide");
    assert.ok(Date.now() - clickedAt >= 170, "hidden too early");
    assert.deepEqual(await callsOf(page, "plugin:window|hide"), [{ label: "toast" }]);
    assert.equal(await page.getByRole("status").count(), 0);
  });

  it("offers Try again for a kept recording, which sends it and hides the toast", async () => {
    const id = "0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8";
    const body = "Sayo is having trouble (500 Internal Server Error: boom). Your recording was not uploaded. The recording is kept, so you can try again.";
    const { page } = await open("toast", {
      replies: {
        get_latest_toast: { value: { id: 4, level: "error", title: "Server problem", body, duration_ms: 60000, retry_id: id } },
      },
    });
    await page.getByText(body).waitFor();
    await waitForCall(page, "fit_toast_window");
    const [{ height }] = await callsOf(page, "fit_toast_window");
    await page.setViewportSize({ width: 380, height });
    const button = await page.getByRole("button", { name: "Try again" }).boundingBox();
    assert.ok(button && button.y + button.height <= height, "Try again lies outside the window");
    await page.waitForTimeout(300);
    await screenshot(page, env, "toast-retry");
    await page.getByRole("button", { name: "Try again" }).click();
    await waitForCall(page, "plugin:window|hide");
    assert.deepEqual(await callsOf(page, "retry_kept_recordings"), [{ id }]);
  });

  it("hides itself when its time is up", async () => {
    const { page } = await open("toast", {
      replies: { get_latest_toast: { value: { id: 3, level: "success", title: "Done", body: "ok", duration_ms: 300 } } },
    });
    await page.getByRole("status").waitFor();
    await waitForCall(page, "plugin:window|hide");
    assert.equal(await page.getByRole("status").count(), 0);
  });
});

describe("review window", () => {
  it("counts, edits and copies by keyboard; Enter alone breaks the line; Escape hides", async () => {
    const { page } = await open("review", {
      replies: { get_latest_transcript: { value: "The quick brown fox jumps over the lazy dog" } },
    });
    const area = page.getByRole("textbox", { name: "Transcript" });
    await page.getByText("9 words, 43 characters").waitFor();
    // The caret goes to the very start on the next frame.
    await page.waitForFunction(
      () => {
        const el = document.querySelector("textarea");
        return el.selectionStart === 0 && el.selectionEnd === 0;
      },
      null,
      { timeout: 5000 },
    );
    assert.equal(await area.evaluate((el) => el.spellcheck), true);
    await screenshot(page, env, "review");

    await area.focus();
    await page.keyboard.press("End");
    await page.keyboard.type(" twice");
    await page.getByText("Edited. Copy to update the clipboard").waitFor();
    await page.getByRole("button", { name: "Copy edits" }).waitFor();
    await screenshot(page, env, "review-edited");

    await page.keyboard.press("Control+Enter");
    await waitForCall(page, "plugin:clipboard-manager|write_text");
    assert.deepEqual(await callsOf(page, "plugin:clipboard-manager|write_text"), [
      { text: "The quick brown fox jumps over the lazy dog twice" },
    ]);
    await page.getByText("Copied to the clipboard").waitFor();
    await page.getByRole("button", { name: "Copy again" }).waitFor();
    assert.equal(await area.inputValue(), "The quick brown fox jumps over the lazy dog twice");

    await page.keyboard.press("Enter");
    assert.equal(await area.inputValue(), "The quick brown fox jumps over the lazy dog twice\n");

    await page.keyboard.press("Escape");
    await waitForCall(page, "plugin:window|hide");
    assert.deepEqual(await callsOf(page, "plugin:window|hide"), [{ label: "review" }]);
  });

  it("a new transcript replaces the text and the edits", async () => {
    const { page } = await open("review", { replies: { get_latest_transcript: { value: "first" } } });
    const area = page.getByRole("textbox", { name: "Transcript" });
    await page.getByText("1 word, 5 characters").waitFor();
    await area.focus();
    await page.keyboard.type("xx");
    await emit(page, "review-text", "<b>second</b> one");
    await page.getByText("2 words, 17 characters").waitFor();
    assert.equal(await area.inputValue(), "<b>second</b> one");
    await page.getByText("On the clipboard and typed at your cursor").waitFor();
  });
});

describe("waveform popover", () => {
  it("draws live levels, follows the state, drags from its surface and cancels from its button", async () => {
    const { page } = await open("waveform");
    await waitForCall(page, "subscribe_levels");
    const [{ channel }] = await callsOf(page, "subscribe_levels");
    assert.match(channel, /^__CHANNEL__:\d+$/);
    assert.equal(await page.locator(".v-label").textContent(), "Recording");

    // Keyboard: Cancel is the one stop and works with Enter.
    await page.keyboard.press("Tab");
    assert.equal(await focusedText(page), "Cancel");
    await page.keyboard.press("Enter");
    await waitForCall(page, "cancel_recording");
    await page.evaluate(() => document.activeElement?.blur());

    for (const level of [0.001, 0.004, 0.01, 0.02, 0.05, 0.09, 0.3, 0.12, 0.06, 0.03, 0.015, 0.2, 0.08, 0.025]) {
      assert.equal(await sendLevel(page, channel, level), true);
    }
    await page.waitForTimeout(250);
    const heights = await page.evaluate(() =>
      [...document.querySelectorAll("[data-bar]")].map((b) => b.getBoundingClientRect().height),
    );
    assert.equal(heights.length, 28);
    assert.deepEqual(heights.slice(0, 14), new Array(14).fill(2));
    assert.equal(Math.round(heights[20]), 32);
    await page.waitForTimeout(1100);
    assert.match(await page.locator(".v-num").textContent(), /^00:0[1-9]$/);
    await screenshot(page, env, "waveform-recording");

    // A press on the bars moves the window; a click on Cancel does not.
    const bars = await page.locator("[data-bar]").first().boundingBox();
    await page.mouse.move(bars.x + 40, bars.y + bars.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    assert.deepEqual(await callsOf(page, "plugin:window|start_dragging"), [{ label: "waveform" }]);
    await page.getByRole("button", { name: "Cancel" }).click();
    await waitForCall(page, "cancel_recording", 2);
    assert.equal((await callsOf(page, "plugin:window|start_dragging")).length, 1);

    await emit(page, "state-changed", "uploading");
    await page.getByText("Transcribing").waitFor();
    assert.equal(await page.locator(".v-num").textContent(), "00:00");
    await page.waitForTimeout(200);
    await screenshot(page, env, "waveform-uploading");

  });
});
