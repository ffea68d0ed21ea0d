// Streams the input levels (0..1, or null for a value that was not finite) to a component for as
// long as it is mounted. The handler may change on every render; the stream is opened once.
// Removing the component closes the page-side channel, which ends the native forwarder at its
// next send.
import { useEffect, useLayoutEffect, useRef } from "react";
import { subscribeLevels } from "../ipc";
import { endSubscription } from "./useEvent";

export function useLevels(handler: (level: number | null) => void): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    const pending = subscribeLevels((level) => latest.current(level));
    return () => endSubscription(pending);
  }, []);
}
