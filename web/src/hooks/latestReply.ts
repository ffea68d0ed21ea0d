// "Latest reply wins": for a command whose answers can arrive out of order (the same request
// sent again before the first answer, a screen that went away meanwhile), only the answer to the
// newest request is applied, and none once its owner is closed.
import { useEffect, useRef } from "react";

export interface LatestReply {
  // Sends nothing itself: takes the request's promise and calls onValue or onError with its
  // outcome only if no newer request was tracked since and the owner is still open.
  track<T>(request: Promise<T>, onValue: (value: T) => void, onError?: (error: unknown) => void): void;
  close(): void;
  open(): void;
}

export function latestReply(): LatestReply {
  let newest = 0;
  let closed = false;
  return {
    track(request, onValue, onError) {
      const id = ++newest;
      const current = () => !closed && id === newest;
      request.then(
        (value) => {
          if (current()) onValue(value);
        },
        (error) => {
          if (current()) onError?.(error);
        },
      );
    },
    close() {
      closed = true;
    },
    open() {
      closed = false;
    },
  };
}

// A latestReply owned by a component: closed when it unmounts.
export function useLatestReply(): LatestReply["track"] {
  const ref = useRef<LatestReply | null>(null);
  if (ref.current === null) ref.current = latestReply();
  useEffect(() => {
    const owner = ref.current!;
    owner.open();
    return () => owner.close();
  }, []);
  return ref.current.track;
}
