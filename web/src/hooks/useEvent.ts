// Subscribes a component to one native UI event for as long as it is mounted. The handler may
// change on every render; the subscription is made once and always calls the latest handler.
// The main page's events go through the RecordingTimer subscriptions; the toast and review pages
// listen to the events addressed to them directly.
import { useEffect, useLayoutEffect, useRef } from "react";
import { listen } from "../host/event";
import {
  endSubscription,
  onAccountUpdated,
  onOauthCallback,
  onOauthError,
  onProjectTermsChanged,
  onStateChanged,
  onStateOutput,
  type UnlistenFn,
} from "../RecordingTimer";
import type { Account, AppState, KeptRecording, StateOutput, ToastPayload } from "../types";

export interface EventPayloads {
  "state-output": StateOutput;
  "state-changed": AppState | string;
  "account-updated": Account | null;
  "oauth-callback": string;
  "oauth-error": string;
  "project-terms-changed": undefined;
  "toast-shown": ToastPayload;
  "review-text": string;
  "transcription-done": StateOutput;
  "kept-recordings-changed": KeptRecording[];
}

export type EventName = keyof EventPayloads;

type Subscribe<K extends EventName> = (callback: (payload: EventPayloads[K]) => void) => Promise<UnlistenFn>;

const subscriptions: { [K in EventName]: Subscribe<K> } = {
  "state-output": onStateOutput,
  "state-changed": onStateChanged,
  "account-updated": onAccountUpdated,
  "oauth-callback": onOauthCallback,
  "oauth-error": onOauthError,
  "project-terms-changed": (callback) => onProjectTermsChanged(() => callback(undefined)),
  "toast-shown": (callback) => listen<ToastPayload>("toast-shown", (e) => callback(e.payload)),
  "review-text": (callback) => listen<string>("review-text", (e) => callback(e.payload)),
  "transcription-done": (callback) => listen<StateOutput>("transcription-done", (e) => callback(e.payload)),
  "kept-recordings-changed": (callback) =>
    listen<KeptRecording[]>("kept-recordings-changed", (e) => callback(e.payload)),
};

export function useEvent<K extends EventName>(name: K, handler: (payload: EventPayloads[K]) => void): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    const subscribe = subscriptions[name] as Subscribe<K>;
    const pending = subscribe((payload) => latest.current(payload));
    return () => endSubscription(pending);
  }, [name]);
}
