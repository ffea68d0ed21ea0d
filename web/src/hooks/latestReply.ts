// "Latest reply wins": several requests (and events) may feed one piece of screen state, and
// their answers can arrive out of order: an asynchronous command answers from the runtime after
// a later synchronous one, a slow refresh after a quick edit. Each request takes a ticket when it
// is sent; an answer is applied only when its ticket is newer than the last one applied, so an
// older state never replaces a newer one. An event that carries the state itself takes a ticket
// when it arrives (`supersede`), so the answers to requests sent before it are dropped. Nothing
// is applied once the owner is closed (a screen that went away).
//
// Sending order is not always the order of the states answered: a command that works for a while
// (a rescan, a settings save waiting for its lock) answers a state newer than that of a quick
// request sent after it. Its owner passes onStale, which asks once more for the current state.
import { useEffect, useRef } from "react";

export interface LatestReply {
  // Sends nothing itself: takes the request's promise and calls onValue or onError with its
  // outcome, unless something newer was applied meanwhile or the owner is closed. When an answer
  // is dropped because a newer one was applied first, onStale is called instead.
  track<T>(
    request: Promise<T>,
    onValue: (value: T) => void,
    onError?: (error: unknown) => void,
    onStale?: () => void,
  ): void;
  // Marks the state as set now (by an event): answers to earlier requests no longer apply.
  // False once the owner is closed.
  supersede(): boolean;
  close(): void;
  open(): void;
}

export function latestReply(): LatestReply {
  let issued = 0;
  let applied = 0;
  let closed = false;
  const take = (ticket: number) => {
    if (closed || ticket <= applied) return false;
    applied = ticket;
    return true;
  };
  return {
    track(request, onValue, onError, onStale) {
      const ticket = ++issued;
      const settle = (apply: () => void) => {
        if (take(ticket)) apply();
        else if (!closed) onStale?.();
      };
      request.then(
        (value) => settle(() => onValue(value)),
        (error) => settle(() => onError?.(error)),
      );
    },
    supersede() {
      return take(++issued);
    },
    close() {
      closed = true;
    },
    open() {
      closed = false;
    },
  };
}

// A latestReply owned by a component: closed when it unmounts. The object keeps its identity
// across renders, so it can sit in an effect's dependencies.
export function useLatestReply(): LatestReply {
  const ref = useRef<LatestReply | null>(null);
  if (ref.current === null) ref.current = latestReply();
  useEffect(() => {
    const owner = ref.current!;
    owner.open();
    return () => owner.close();
  }, []);
  return ref.current;
}
