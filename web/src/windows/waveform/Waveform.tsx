// Root of the waveform popover: live bars, the engine state in words, the elapsed time and Cancel.
// The whole surface is a drag region; its bars and texts let presses through to the surface, so a
// press anywhere but on Cancel moves the window while Cancel keeps its clicks.
import { useState } from "react";
import { Button, Label, palette } from "../../ui/brand";
import { cancelRecording } from "../../ipc";
import { useEvent } from "../../hooks/useEvent";
import { RecordingTimer } from "../../components/RecordingTimer";
import WaveformBars from "../../components/WaveformBars";

const STATE_TEXT: Record<string, string> = {
  armed: "Recording",
  recording: "Recording",
  encoding: "Encoding",
  uploading: "Transcribing",
  injecting: "Typing",
  paused: "Paused",
  error: "Error",
};

export function stateText(state: string): string {
  return Object.hasOwn(STATE_TEXT, state) ? STATE_TEXT[state] : "Idle";
}

export function isRunning(state: string): boolean {
  return state === "armed" || state === "recording";
}

export default function Waveform() {
  // The window is created for a recording, so the page starts in that state.
  const [state, setState] = useState<string>("recording");

  useEvent("state-changed", (next) => setState(String(next)));

  const running = isRunning(state);
  const barColor = running || state === "error" ? palette.signal : palette.ink;

  return (
    <div
      data-sayo-drag-region=""
      aria-live="polite"
      style={{
        height: "100vh",
        display: "flex",
        alignItems: "center",
        gap: 16,
        padding: "0 16px",
        background: palette.panel,
        border: `1px solid ${palette.ink}`,
        borderRadius: 2,
        color: palette.ink,
        userSelect: "none",
        cursor: "default",
        overflow: "hidden",
      }}
    >
      <div style={{ flex: "1 1 0", minWidth: 0, overflow: "hidden", pointerEvents: "none" }}>
        <WaveformBars color={barColor} height={32} />
      </div>
      <div
        style={{
          display: "flex",
          flexDirection: "column",
          alignItems: "flex-end",
          gap: 6,
          whiteSpace: "nowrap",
          textAlign: "right",
          pointerEvents: "none",
        }}
      >
        <Label>{stateText(state)}</Label>
        <RecordingTimer running={running} style={{ fontSize: "0.8125rem", color: palette.ink2 }} />
      </div>
      <Button
        variant="ghost"
        style={{ padding: "6px 12px", fontSize: "0.8125rem", flex: "none" }}
        onClick={() => {
          cancelRecording().catch(() => {});
        }}
      >
        Cancel
      </Button>
    </div>
  );
}
