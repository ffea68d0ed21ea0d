// The brand mark: eleven rounded bars, tall on the left and fading to dots, like a sound wave.

interface Bar {
  x: number;
  y: number;
  w: number;
  h: number;
  r: number;
}

const BARS: readonly Bar[] = [
  { x: 0, y: 8, w: 2, h: 4, r: 1 },
  { x: 4, y: 6, w: 2, h: 8, r: 1 },
  { x: 8, y: 3, w: 2, h: 14, r: 1 },
  { x: 12, y: 1, w: 2, h: 18, r: 1 },
  { x: 16, y: 4, w: 2, h: 12, r: 1 },
  { x: 20, y: 7, w: 2, h: 6, r: 1 },
  { x: 24, y: 8.5, w: 2, h: 3, r: 1 },
  { x: 28, y: 9, w: 2, h: 2, r: 1 },
  { x: 32, y: 9.3, w: 2, h: 1.4, r: 0.7 },
  { x: 36, y: 9.5, w: 2, h: 1, r: 0.5 },
  { x: 40, y: 9.6, w: 1.4, h: 0.8, r: 0.4 },
];

export interface SayoMarkProps {
  size?: number;
  color?: string;
  className?: string;
}

export default function SayoMark({ size = 44, color = "currentColor", className }: SayoMarkProps) {
  return (
    <svg
      width={size}
      height={(size * 20) / 44}
      viewBox="0 0 44 20"
      aria-hidden="true"
      focusable="false"
      className={className}
      // A fixed-size mark: never squeezed by a flex row beside long text.
      style={{ flex: "none" }}
    >
      <g fill={color}>
        {BARS.map((b) => (
          <rect key={b.x} x={b.x} y={b.y} width={b.w} height={b.h} rx={b.r} />
        ))}
      </g>
    </svg>
  );
}

export { SayoMark };
