// Page start-up: every window loads the same page and its label picks the root.
import { waitFor } from "@testing-library/react";
import { isMobileDevice } from "./start";

describe("isMobileDevice", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15", false],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Mobile Safari/537.36", true],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", true],
    ["Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", true],
    ["something IPOD something", true],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", false],
  ])("%s -> %s", (ua, mobile) => {
    expect(isMobileDevice(ua)).toBe(mobile);
  });
});

// The roots themselves are tested on their own; here each only names itself.
vi.mock("./windows/main/App", () => ({ default: () => <div data-screen="app" /> }));
vi.mock("./windows/toast/Toast", () => ({ default: () => <div data-screen="toast" /> }));
vi.mock("./windows/review/Review", () => ({ default: () => <div data-screen="review" /> }));
vi.mock("./windows/waveform/Waveform", () => ({ default: () => <div data-screen="waveform" /> }));

describe("page start-up", () => {
  afterEach(() => {
    delete (window as { __SAYO__?: unknown }).__SAYO__;
  });

  it.each([
    ["main", "app"],
    ["toast", "toast"],
    ["review", "review"],
    ["waveform", "waveform"],
    ["settings", "app"],
  ])("label %s renders the %s root only", async (label, screen) => {
    vi.resetModules();
    document.body.innerHTML = '<div id="root"></div>';
    window.__SAYO__ = { label };
    await import("./main");
    await waitFor(() => expect(document.querySelector(`[data-screen="${screen}"]`)).not.toBeNull());
    expect(document.querySelectorAll("[data-screen]")).toHaveLength(1);
  });
});
