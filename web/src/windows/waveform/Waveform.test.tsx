// The waveform popover: state text and colour, bars drawn from live levels, the timer, Cancel.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../../test/fakeBridge";
import Waveform, { stateText } from "./Waveform";

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  fake = installBridge("waveform");
});
afterEach(() => {
  vi.useRealTimers();
  uninstallBridge();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const bars = () => Array.from(document.querySelectorAll<HTMLElement>("[data-bar]"));

describe("state text", () => {
  it.each([
    ["armed", "Recording"],
    ["recording", "Recording"],
    ["encoding", "Encoding"],
    ["uploading", "Transcribing"],
    ["injecting", "Typing"],
    ["paused", "Paused"],
    ["error", "Error"],
    ["idle", "Idle"],
    ["exploded", "Idle"],
    ["constructor", "Idle"],
  ])("state %s reads %s", (state, text) => {
    expect(stateText(state)).toBe(text);
  });
});

describe("Waveform", () => {
  async function mount() {
    const view = render(<Waveform />);
    await settle();
    return view;
  }
  // What the popover says, as a reader finds it: the state in words and the elapsed time.
  const STATE_TEXTS = ["Recording", "Encoding", "Transcribing", "Typing", "Paused", "Error", "Idle"];
  const label = () => STATE_TEXTS.filter((text) => screen.queryByText(text)).join();
  const timer = () => screen.getByText(/^\d{2,}:\d{2}$/).textContent;

  it("starts recording with the time running and signal bars", async () => {
    await mount();
    expect(label()).toBe("Recording");
    expect(bars()).toHaveLength(28);
    expect(bars()[0].parentElement!.style.height).toBe("32px");
    expect(bars()[0].style.background).toBe("rgb(200, 16, 46)");
    advance(3000);
    expect(timer()).toBe("00:03");
  });

  it("follows state-changed: armed to recording keeps the time, encoding stops it and inks the bars", async () => {
    await mount();
    fake.emit("state-changed", "idle");
    expect(label()).toBe("Idle");
    expect(timer()).toBe("00:00");
    fake.emit("state-changed", "armed");
    advance(2000);
    fake.emit("state-changed", "recording");
    advance(1000);
    expect(timer()).toBe("00:03");
    fake.emit("state-changed", "uploading");
    expect(label()).toBe("Transcribing");
    expect(timer()).toBe("00:00");
    expect(bars()[0].style.background).toBe("rgb(0, 0, 0)");
    fake.emit("state-changed", "error");
    expect(label()).toBe("Error");
    expect(timer()).toBe("00:00");
    expect(bars()[0].style.background).toBe("rgb(200, 16, 46)");
  });

  it("Cancel sends cancel_recording and a failure shows nothing", async () => {
    fake.fail("cancel_recording", "channel closed");
    await mount();
    fake.emit("state-changed", "encoding");
    const before = document.body.innerHTML;
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(fake.callsOf("cancel_recording")).toHaveLength(1);
    // The popover goes on as it was: same state, same texts, Cancel still there.
    expect(document.body.innerHTML).toBe(before);
    expect(screen.getByText("Encoding")).toBeInTheDocument();
  });

  it("marks its surface as a drag region announced politely; bars and texts pass presses through", async () => {
    await mount();
    const surface = document.querySelector<HTMLElement>("[data-sayo-drag-region]")!;
    expect(surface).toHaveAttribute("aria-live", "polite");
    const [barsBox, texts, cancel] = Array.from(surface.children) as HTMLElement[];
    expect(barsBox.style.pointerEvents).toBe("none");
    expect(texts.style.pointerEvents).toBe("none");
    expect(cancel.tagName).toBe("BUTTON");
    expect(cancel.style.pointerEvents).toBe("");
  });

  it("ends its listener on removal", async () => {
    const { unmount } = await mount();
    expect(fake.listenerCount("state-changed")).toBe(1);
    unmount();
    await settle();
    expect(fake.listenerCount("state-changed")).toBe(0);
  });
});
