// The waveform popover: state text and colour, bars drawn from live levels, the timer, Cancel.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { formatElapsed, RecordingTimer } from "../../components/RecordingTimer";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../../test/fakeBridge";
import Waveform, { stateText } from "./Waveform";
import WaveformBars, { barHeight, pushLevel } from "../../components/WaveformBars";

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
const heights = () => bars().map((b) => b.style.height);

describe("pure pieces", () => {
  it.each<[number | null, number, number, number]>([
    [0.25, 32, 3.5, 32],
    [0.0001, 32, 3.5, 2],
    [0, 36, 3.5, 2],
    [(1 / 3.5) ** 2, 36, 3.5, 36],
    [0.01, 36, 3.5, 12.6],
    [null, 36, 3.5, 2],
    [-1, 36, 3.5, 2],
    [Number.NaN, 36, 3.5, 2],
  ])("level %s at height %s and gain %s is %s px", (level, height, gain, px) => {
    expect(barHeight(level, height, gain)).toBeCloseTo(px, 6);
  });

  it("keeps the newest level rightmost and no more than barCount", () => {
    const history = [0, 0, 0];
    pushLevel(history, 0.1, 3);
    pushLevel(history, null, 3);
    pushLevel(history, 0.3, 3);
    pushLevel(history, 0.4, 3);
    expect(history).toEqual([0, 0.3, 0.4]);
  });

  it.each<[number, string]>([
    [0, "00:00"],
    [999, "00:00"],
    [59_999, "00:59"],
    [60_000, "01:00"],
    [100 * 60_000, "100:00"],
  ])("%i ms shows %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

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

describe("WaveformBars", () => {
  it("draws each frame from the levels and stops on removal", async () => {
    // The native side refuses unsubscribe_levels, and so does the fake bridge.
    const { unmount } = render(<WaveformBars barCount={4} height={36} />);
    await settle();
    expect(fake.callsOf("subscribe_levels")).toStrictEqual([{ channel: "__CHANNEL__:1" }]);
    expect(heights()).toEqual(["2px", "2px", "2px", "2px"]);
    fake.level(0.25);
    fake.level(1 / 49);
    advance(20);
    expect(heights()).toEqual(["2px", "2px", "36px", "18px"]);
    fake.level(0);
    advance(20);
    expect(heights()).toEqual(["2px", "36px", "18px", "2px"]);
    unmount();
    await settle();
    expect(fake.names()).toContain("unsubscribe_levels");
    expect(fake.openChannels()).toBe(0);
  });

  it("removed before the subscription completes, it releases the subscription once it does", async () => {
    const held = fake.hold("subscribe_levels");
    const { unmount } = render(<WaveformBars />);
    await settle();
    unmount();
    held.resolve(null);
    await settle();
    expect(fake.openChannels()).toBe(0);
  });

  it("draws 28 black bars 3 px wide in a 36 px row by default", async () => {
    render(<WaveformBars />);
    await settle();
    expect(bars()).toHaveLength(28);
    const row = bars()[0].parentElement!;
    expect(row.style.height).toBe("36px");
    expect(row.style.gap).toBe("4px");
    expect(bars()[0].style.width).toBe("3px");
    expect(bars()[0].style.background).toBe("rgb(0, 0, 0)");
  });
});

describe("RecordingTimer", () => {
  it("counts while running and shows 00:00 when stopped", () => {
    const { rerender } = render(<RecordingTimer running />);
    advance(61_000);
    expect(screen.getByText("01:01")).toBeInTheDocument();
    rerender(<RecordingTimer running={false} />);
    expect(screen.getByText("00:00")).toBeInTheDocument();
    advance(5000);
    expect(screen.getByText("00:00")).toBeInTheDocument();
    rerender(<RecordingTimer running />);
    advance(2000);
    expect(screen.getByText("00:02")).toBeInTheDocument();
  });
});

describe("Waveform", () => {
  async function mount() {
    const view = render(<Waveform />);
    await settle();
    return view;
  }
  const label = () => document.querySelector(".v-label")!.textContent;
  const timer = () => document.querySelector(".v-num")!.textContent;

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
