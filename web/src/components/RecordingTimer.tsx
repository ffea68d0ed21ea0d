// The elapsed-time display shared by the popover and the home screen, and the page's subscriptions
// to the native UI events and to the input levels.
import { useEffect, useState, type CSSProperties } from "react";
import { palette } from "../ui/brand";
import { Channel, invoke } from "../host/core";
import { listen, type UnlistenFn } from "../host/event";
import type { Account, AppState, StateOutput } from "../types";

export type { UnlistenFn };

function subscribe<T>(event: string, callback: (payload: T) => void): Promise<UnlistenFn> {
  return listen<T>(event, (e) => callback(e.payload));
}

export const onStateOutput = (cb: (output: StateOutput) => void) => subscribe("state-output", cb);
export const onStateChanged = (cb: (state: AppState | string) => void) => subscribe("state-changed", cb);
export const onAccountUpdated = (cb: (account: Account | null) => void) => subscribe("account-updated", cb);
export const onOauthCallback = (cb: (code: string) => void) => subscribe("oauth-callback", cb);
export const onOauthError = (cb: (error: string) => void) => subscribe("oauth-error", cb);
export const onProjectTermsChanged = (cb: () => void) => subscribe<unknown>("project-terms-changed", () => cb());

// Ends a subscription whose promise may still be pending or may have failed: one made while its
// owner was being removed is released as soon as it exists.
export function endSubscription(pending: Promise<() => unknown>): void {
  pending.then(
    (unlisten) => void Promise.resolve(unlisten()).catch(() => {}),
    () => {},
  );
}

export type StopLevels = () => Promise<void>;

// Streams input levels (0..1, or null for a value that was not finite) to the callback. The stop
// function closes the page-side channel, so the native forwarder ends at its next send, and asks
// for unsubscribe_levels, which the native side refuses; the refusal is ignored.
export async function subscribeLevels(callback: (level: number | null) => void): Promise<StopLevels> {
  const channel = new Channel<number | null>();
  channel.onmessage = callback;
  try {
    await invoke("subscribe_levels", { channel });
  } catch (error) {
    channel.close();
    throw error;
  }
  return async () => {
    channel.close();
    await invoke("unsubscribe_levels").catch(() => {});
  };
}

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
