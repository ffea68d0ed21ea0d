// Subscribes a component to one native UI event for as long as it is mounted. The handler may
// change on every render; the subscription is made once and always calls the latest handler,
// with the event's payload alone.
import { useEffect, useLayoutEffect, useRef } from "react";
import { listen } from "../host/event";
import type { Account, AppState, KeptRecording, StateOutput, ToastPayload } from "../types";

export interface EventPayloads {
  "state-output": StateOutput;
  "state-changed": AppState | string;
  "account-updated": Account | null;
  "oauth-callback": string;
  "oauth-error": string;
  // Only news that the project's terms changed: the handler gets no payload.
  "project-terms-changed": undefined;
  "toast-shown": ToastPayload;
  "review-text": string;
  "transcription-done": StateOutput;
  "kept-recordings-changed": KeptRecording[];
  "sent-again-changed": boolean;
}

export type EventName = keyof EventPayloads;

// Ends a subscription whose promise may still be pending or may have failed: one made while its
// owner was being removed is released as soon as it exists.
export function endSubscription(pending: Promise<() => unknown>): void {
  pending.then(
    (unlisten) => void Promise.resolve(unlisten()).catch(() => {}),
    () => {},
  );
}

export function useEvent<K extends EventName>(name: K, handler: (payload: EventPayloads[K]) => void): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    const pending = listen<EventPayloads[K]>(name, (event) =>
      latest.current(name === "project-terms-changed" ? (undefined as EventPayloads[K]) : event.payload),
    );
    return () => endSubscription(pending);
  }, [name]);
}
