// The toast window's page: latest toast on load, "toast-shown", its two timers, click to dismiss.
import { act, fireEvent, render, screen } from "@testing-library/react";
import Toast, { toastAccent, toastFallbackTitle } from "./Toast";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../../test/fakeBridge";
import type { ToastPayload } from "../../types";

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  fake = installBridge("toast");
});
afterEach(() => {
  vi.useRealTimers();
  uninstallBridge();
});

const toast = (over: Partial<ToastPayload> = {}): ToastPayload => ({
  id: 1,
  level: "info",
  title: "Using 12 terms from sayo",
  body: "Sayo read names from this project.",
  duration_ms: 4000,
  ...over,
});

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const hides = () => fake.callsOf("plugin:window|hide");
const card = () => screen.queryByRole("status");

async function mount(latest: ToastPayload | null = null) {
  fake.reply("get_latest_toast", latest);
  const view = render(<Toast />);
  await settle();
  return view;
}

it.each([
  ["error", "#C8102E", "Error"],
  ["success", "#186538", "Done"],
  ["info", "#000000", "Sayo"],
  ["warning", "#000000", "Sayo"],
])("level %s: accent %s, fallback title %s", (level, accent, title) => {
  expect(toastAccent(level)).toBe(accent);
  expect(toastFallbackTitle(level)).toBe(title);
});

it("shows the latest toast on load, fades after its duration and hides 220 ms later", async () => {
  await mount(toast());
  expect(card()).toHaveTextContent("Using 12 terms from sayo");
  advance(3999);
  expect(card()!.parentElement!.style.opacity).toBe("1");
  advance(1);
  expect(card()!.parentElement!.style.opacity).toBe("0");
  expect(card()!.parentElement!.style.transform).toBe("translateY(-6px)");
  advance(219);
  expect(hides()).toHaveLength(0);
  advance(1);
  expect(hides()).toStrictEqual([{ label: "toast" }]);
  expect(card()).toBeNull();
});

it("stays empty when there is no latest toast or the call fails, then shows an event's toast", async () => {
  fake.fail("get_latest_toast", "boom");
  render(<Toast />);
  await settle();
  expect(card()).toBeNull();
  fake.emit("toast-shown", toast({ id: 2, title: "", level: "error", body: "No microphone" }));
  expect(card()).toHaveTextContent("Error");
  expect(card()).toHaveTextContent("No microphone");
  expect(card()!.style.borderLeft).toBe("3px solid rgb(200, 16, 46)");
});

it("a click hides the window 180 ms later, whatever time was left", async () => {
  await mount(toast({ duration_ms: 60000 }));
  fireEvent.click(card()!);
  expect(card()!.parentElement!.style.opacity).toBe("0");
  advance(179);
  expect(hides()).toHaveLength(0);
  advance(1);
  expect(hides()).toHaveLength(1);
  advance(60000);
  expect(hides()).toHaveLength(1);
});

it("a new toast replaces the shown one, restarts the bar and runs its own full duration", async () => {
  await mount(toast({ id: 1, duration_ms: 4000 }));
  const firstBar = document.querySelector("[data-toast-bar]");
  advance(3000);
  fake.emit("toast-shown", toast({ id: 2, title: "Second", duration_ms: 4000 }));
  expect(card()).toHaveTextContent("Second");
  const bar = document.querySelector<HTMLElement>("[data-toast-bar]")!;
  expect(bar).not.toBe(firstBar);
  expect(bar.style.animation).toContain("sayo-toast-progress 4000ms linear");
  advance(3999);
  expect(card()!.parentElement!.style.opacity).toBe("1");
  advance(1 + 220);
  expect(hides()).toHaveLength(1);
});

it("a toast arriving during the fade cancels the pending hide and stays its full time", async () => {
  await mount(toast({ duration_ms: 1000 }));
  advance(1000 + 100);
  fake.emit("toast-shown", toast({ id: 2, body: "again", duration_ms: 2000 }));
  expect(card()!.parentElement!.style.opacity).toBe("1");
  advance(1999);
  expect(hides()).toHaveLength(0);
  expect(card()).toHaveTextContent("again");
  advance(1 + 220);
  expect(hides()).toHaveLength(1);
});

it("a toast arriving after a click cancels the click's hide", async () => {
  await mount(toast());
  fireEvent.click(card()!);
  advance(100);
  fake.emit("toast-shown", toast({ id: 2, body: "newer" }));
  advance(500);
  expect(hides()).toHaveLength(0);
  expect(card()).toHaveTextContent("newer");
});

it("a latest-toast answer older than an event's toast does not replace it", async () => {
  const held = fake.hold("get_latest_toast");
  render(<Toast />);
  await settle();
  fake.emit("toast-shown", toast({ id: 5, body: "new" }));
  held.resolve(toast({ id: 4, body: "old" }));
  await settle();
  expect(card()).toHaveTextContent("new");
});

it("renders title and body as text, never as markup", async () => {
  await mount(toast({ title: "<b>t</b>", body: '<img src=x onerror="window.__pwned=1">' }));
  expect(card()!.querySelector("img, b")).toBeNull();
  expect(card()).toHaveTextContent('<img src=x onerror="window.__pwned=1">');
});

it("stops listening and cancels its timer on teardown", async () => {
  const { unmount } = await mount(toast());
  expect(fake.listenerCount("toast-shown")).toBe(1);
  unmount();
  await settle();
  advance(10000);
  expect(fake.listenerCount("toast-shown")).toBe(0);
  expect(hides()).toHaveLength(0);
});

describe("a kept recording's toast", () => {
  const id = "0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8";
  const long =
    "Sayo is having trouble (500 Internal Server Error: the upstream model did not answer in time). Your recording " +
    "was not uploaded. The recording is kept, so you can try again.";

  it("shows its whole message and Try again, which sends that recording and hides the toast", async () => {
    await mount(toast({ level: "error", title: "Server problem", body: long, duration_ms: 12000, retry_id: id }));
    const body = screen.getByText(long);
    expect(card()).toContainElement(body);
    expect(body.style.webkitLineClamp ?? "").toBe("");
    expect(body.style.overflow).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    expect(fake.callsOf("retry_kept_recordings")).toStrictEqual([{ id }]);
    advance(180);
    expect(hides()).toHaveLength(1);
  });

  it("a toast without a kept recording has no action", async () => {
    await mount(toast({ level: "error", body: "No microphone" }));
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
  });
});
