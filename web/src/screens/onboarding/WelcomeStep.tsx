import { Button } from "../../ui/brand";
import { useFocusOnMount } from "../../hooks/useFocusOnMount";

const HOW_IT_WORKS = [
  "Hold your hotkey in any application.",
  "Speak. Sayo records while the key is down.",
  "Release. The transcript is typed at your cursor.",
];

export default function WelcomeStep({ onNext }: { onNext: () => void }) {
  const heading = useFocusOnMount<HTMLHeadingElement>();
  return (
    <section style={{ maxWidth: "60ch" }}>
      <h1 ref={heading} tabIndex={-1} className="v-display-1" style={{ marginBottom: 20 }}>
        Sayo
      </h1>
      <p className="v-lede" style={{ maxWidth: "34ch", margin: "0 0 28px" }}>
        Dictate anywhere. Hold a key, speak, and the transcript lands at your cursor.
      </p>
      <ol
        className="v-list"
        style={{
          listStyle: "none",
          padding: 0,
          margin: "0 0 32px",
          borderTop: "1px solid var(--rule)",
          borderBottom: "1px solid var(--rule)",
        }}
      >
        {HOW_IT_WORKS.map((text, i) => (
          <li key={i} style={{ display: "flex", alignItems: "baseline", gap: 16, padding: "14px 0" }}>
            <span className="v-mono v-num v-muted">{i + 1}</span>
            <span>{text}</span>
          </li>
        ))}
      </ol>
      <Button onClick={onNext}>Get started</Button>
    </section>
  );
}
