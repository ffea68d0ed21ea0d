// The live level bars: heights from levels, the scrolling history, the level stream's lifetime.
import { act, render } from "@testing-library/react";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../test/fakeBridge";
import WaveformBars, { barHeight, pushLevel } from "./WaveformBars";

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
});

describe("WaveformBars", () => {
  it("draws each frame from the levels and stops on removal", async () => {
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
    // Closing the channel is the whole stop: the native forwarder ends at its next send.
    expect(fake.openChannels()).toBe(0);
    expect(fake.names()).toEqual(["subscribe_levels"]);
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
