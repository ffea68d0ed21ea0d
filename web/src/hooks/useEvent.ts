// Subscribes a component to one native UI event for as long as it is mounted. The handler may
// change on every render; the subscription is made once and always calls the latest handler.
import { useEffect, useLayoutEffect, useRef } from "react";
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
import type { Account, AppState, StateOutput } from "../types";

export interface EventPayloads {
  "state-output": StateOutput;
  "state-changed": AppState | string;
  "account-updated": Account | null;
  "oauth-callback": string;
  "oauth-error": string;
  "project-terms-changed": undefined;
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
