// The elapsed-time display: mm:ss, and the time running only while told to.
import { act, render, screen } from "@testing-library/react";
import { formatElapsed, RecordingTimer } from "./RecordingTimer";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("formatElapsed", () => {
  it.each<[number, string]>([
    [0, "00:00"],
    [999, "00:00"],
    [59_999, "00:59"],
    [60_000, "01:00"],
    [100 * 60_000, "100:00"],
  ])("%i ms shows %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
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
