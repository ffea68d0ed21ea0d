// Live input-level bars. Levels go into a plain history outside React's state, and each display
// frame writes the bar heights straight onto the bar elements, so 30 levels a second never
// re-render the component.
import { useEffect, useRef } from "react";
import { useLevels } from "../hooks/useLevels";
import { palette } from "../ui/brand";

export interface WaveformBarsProps {
  barCount?: number;
  height?: number;
  barWidth?: number;
  barGap?: number;
  color?: string;
  sensitivity?: number;
}

// A bar's height in px: the square root lifts quiet speech, the gain scales it, a full bar is
// `height` and the shortest is a 2 px stub.
export function barHeight(level: number | null | undefined, height: number, sensitivity: number): number {
  const value = typeof level === "number" && Number.isFinite(level) && level > 0 ? level : 0;
  const scaled = Math.min(1, Math.sqrt(value) * sensitivity);
  return Math.max(2, scaled * height);
}

// Appends the newest level on the right and drops the oldest beyond `barCount`.
export function pushLevel(history: number[], level: number | null, barCount: number): void {
  history.push(typeof level === "number" && Number.isFinite(level) ? level : 0);
  while (history.length > barCount) history.shift();
}

export default function WaveformBars({
  barCount = 28,
  height = 36,
  barWidth = 3,
  barGap = 4,
  color = palette.ink,
  sensitivity = 3.5,
}: WaveformBarsProps) {
  const bars = useRef<Array<HTMLDivElement | null>>([]);
  const history = useRef<number[]>([]);
  const shape = useRef({ height, sensitivity });
  shape.current = { height, sensitivity };
  bars.current.length = barCount;

  useEffect(() => {
    history.current = new Array<number>(barCount).fill(0);
  }, [barCount]);

  useLevels((level) => pushLevel(history.current, level, barCount));

  useEffect(() => {
    let frame = 0;
    const draw = () => {
      const { height: h, sensitivity: gain } = shape.current;
      bars.current.forEach((el, i) => {
        if (el) el.style.height = `${barHeight(history.current[i], h, gain)}px`;
      });
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);

    return () => cancelAnimationFrame(frame);
  }, []);

  return (
    <div
      style={{
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        gap: barGap,
        height,
      }}
    >
      {Array.from({ length: barCount }, (_, i) => (
        <div
          key={i}
          ref={(el) => {
            bars.current[i] = el;
          }}
          data-bar=""
          style={{
            width: barWidth,
            height: 2,
            borderRadius: 1,
            background: color,
            transition: "height 60ms linear, background 120ms ease",
            flex: "none",
          }}
        />
      ))}
    </div>
  );
}

export { WaveformBars };
