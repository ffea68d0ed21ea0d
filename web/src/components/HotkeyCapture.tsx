// Records a key chord from the keyboard: a click starts capturing, the next key press with its
// modifiers becomes the chord, the native chord parser accepts or refuses it, and Escape gives
// up. Used by the onboarding's hotkey step and by the settings screen.
import { useEffect, useRef, useState } from "react";
import { Button } from "../ui/brand";
import { useLatestReply } from "../hooks/latestReply";
import { validateHotkey } from "../ipc";
import { chordFromEvent, chordLabel, isModifierKey, UNSUPPORTED_KEY } from "./chord";

export interface HotkeyCaptureProps {
  value: string;
  onChange: (chord: string) => void;
  disabled?: boolean;
}

export default function HotkeyCapture({ value, onChange, disabled }: HotkeyCaptureProps) {
  const [capturing, setCapturing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const latestOnChange = useRef(onChange);
  latestOnChange.current = onChange;
  // Every press is checked and every answer counts, so of two quick presses the later one wins,
  // whichever answers first; a check outlives the capture its answer may end. Escape or a click
  // on the button drops the checks still on their way.
  const checks = useLatestReply();

  useEffect(() => {
    if (!capturing) return;
    button.current?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (isModifierKey(event.key)) return;
      if (event.key === "Escape") {
        checks.supersede();
        setCapturing(false);
        setError(null);
        return;
      }
      const chord = chordFromEvent(event);
      if (!chord) {
        setError(UNSUPPORTED_KEY);
        return;
      }
      checks.track(
        validateHotkey(chord),
        () => {
          setError(null);
          setCapturing(false);
          latestOnChange.current(chord);
        },
        (rejection) => {
          setError(String(rejection));
          setCapturing(true);
        },
      );
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [capturing, checks]);

  return (
    <div>
      <Button
        ref={button}
        variant="ghost"
        className="v-mono"
        disabled={disabled}
        aria-describedby={error ? "hotkey-error" : undefined}
        onClick={() => {
          checks.supersede();
          setCapturing((on) => !on);
        }}
        style={{
          fontFamily: "var(--font-mono)",
          fontWeight: 500,
          padding: "10px 14px",
          minWidth: 220,
          justifyContent: "flex-start",
          ...(capturing ? { borderColor: "var(--ink)" } : {}),
        }}
      >
        {capturing ? "Press a key combination" : value ? chordLabel(value) : ""}
      </Button>
      {error && (
        <div id="hotkey-error" className="v-error" role="alert" style={{ marginTop: 8 }}>
          {error}
        </div>
      )}
    </div>
  );
}
