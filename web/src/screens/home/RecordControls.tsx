// The record button and the line under it, following the engine's state.
import type { CSSProperties } from "react";
import { Label, palette } from "../../ui/brand";
import { chordLabel } from "../../components/chord";
import { RecordingTimer } from "../../components/RecordingTimer";
import WaveformBars from "../../components/WaveformBars";

export const RECORDING_STATES = new Set(["armed", "recording"]);
export const WORKING_STATES = new Set(["encoding", "uploading", "injecting"]);

export const isRecording = (state: string) => RECORDING_STATES.has(state);
export const isBusy = (state: string) => RECORDING_STATES.has(state) || WORKING_STATES.has(state);

interface ButtonLook {
  label: string;
  enabled: boolean;
  background: string;
  border: string;
  color: string;
}

export function recordButtonLook(state: string): ButtonLook {
  if (isRecording(state))
    return { label: "Stop recording", enabled: true, background: palette.signal, border: palette.signal, color: palette.paper };
  const waiting = { enabled: false, background: palette.bg3, border: palette.line2, color: palette.muted2 };
  if (state === "encoding") return { label: "Encoding", ...waiting };
  if (state === "uploading") return { label: "Transcribing", ...waiting };
  if (state === "injecting") return { label: "Typing", ...waiting };
  return { label: "Start recording", enabled: true, background: palette.ink, border: palette.ink, color: palette.paper };
}

export function RecordButton({ state, onClick }: { state: string; onClick: () => void }) {
  const look = recordButtonLook(state);
  const style: CSSProperties = {
    fontSize: "1.0625rem",
    padding: "18px 28px",
    minWidth: 240,
    justifyContent: "flex-start",
    background: look.background,
    borderColor: look.border,
    color: look.color,
    cursor: look.enabled ? "pointer" : "wait",
  };
  return (
    <button type="button" className="v-btn" disabled={!look.enabled} onClick={onClick} style={style}>
      <span
        aria-hidden="true"
        style={{ width: 10, height: 10, borderRadius: "50%", background: look.color, flex: "none" }}
      />
      {look.label}
    </button>
  );
}

const STATE_TEXT: Record<string, string> = {
  armed: "Recording",
  recording: "Recording",
  encoding: "Encoding",
  uploading: "Transcribing",
  injecting: "Typing",
};

export function RecordingStatus({ state, hotkey }: { state: string; hotkey: string }) {
  const box: CSSProperties = { minHeight: 36, marginTop: 16 };
  if (!isBusy(state)) {
    return (
      <p className="v-muted" style={{ ...box, margin: "16px 0 0", display: "flex", alignItems: "center" }}>
        <span>
          Or press {hotkey ? <span className="v-mono">{chordLabel(hotkey)}</span> : "your hotkey"} from any application.
        </span>
      </p>
    );
  }
  const recording = isRecording(state);
  return (
    <div aria-live="polite" style={{ ...box, display: "flex", alignItems: "center", gap: 16, flexWrap: "wrap" }}>
      <div style={{ minWidth: 180, maxWidth: 320, flex: "1 1 180px" }}>
        <WaveformBars barCount={24} height={32} color={recording ? palette.signal : palette.ink} />
      </div>
      <Label>{STATE_TEXT[state]}</Label>
      <RecordingTimer running={recording} />
    </div>
  );
}

export function BillingOnlyNotice() {
  return (
    <div style={{ maxWidth: "52ch" }}>
      <p style={{ margin: 0 }}>Your team role is billing-only, so this account cannot transcribe.</p>
      <p className="v-muted v-small" style={{ margin: "6px 0 0" }}>
        Ask your team owner for the access role to start dictating.
      </p>
    </div>
  );
}
