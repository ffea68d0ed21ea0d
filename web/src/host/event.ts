// The framework's event interface for pages: a listener gets events emitted to every window and
// to this window; it resolves to its unlisten function once registered.
import { bridge, NO_BRIDGE, type BridgeEvent } from "./core";

export type { BridgeEvent };
export type UnlistenFn = () => void;

export function listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return Promise.resolve(b.listen(event, handler as (event: BridgeEvent) => void));
}
