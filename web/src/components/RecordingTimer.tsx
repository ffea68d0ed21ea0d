// The elapsed-time display shared by the popover and the home screen.
import { useEffect, useState, type CSSProperties } from "react";
import { palette } from "../ui/brand";

// mm:ss from whole seconds; minutes keep growing past 99.
export function formatElapsed(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  const minutes = Math.floor(s / 60);
  const seconds = s % 60;
  return `${String(minutes).padStart(2, "0")}:${String(seconds).padStart(2, "0")}`;
}

export interface RecordingTimerProps {
  running: boolean;
  style?: CSSProperties;
}

export function RecordingTimer({ running, style }: RecordingTimerProps) {
  const [elapsed, setElapsed] = useState(0);

  useEffect(() => {
    setElapsed(0);
    if (!running) return;
    const start = performance.now();
    const interval = setInterval(() => setElapsed(performance.now() - start), 100);
    return () => clearInterval(interval);
  }, [running]);

  return (
    <span
      className="v-num"
      style={{
        fontFamily: palette.fontMono,
        fontVariantNumeric: "tabular-nums",
        fontSize: "0.9375rem",
        fontWeight: 500,
        color: palette.ink,
        ...style,
      }}
    >
      {formatElapsed(elapsed)}
    </span>
  );
}

export default RecordingTimer;
