// The framework's IPC interface for pages: invoke a native command and channels for streamed
// values. Everything goes through the bridge that native code installs before page scripts run
// (window.__sayo); a page without it (a plain browser, a test) gets rejections, not crashes.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface BridgeChannel {
  id: number;
  ref: string;
  close(): void;
}

export interface SayoBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): () => void;
  createChannel(handler: (value: unknown) => void): BridgeChannel;
}

declare global {
  interface Window {
    __sayo?: SayoBridge;
    __SAYO__?: { label: string };
  }
}

export const NO_BRIDGE = "the bridge is not available";

export function bridge(): SayoBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__sayo;
}

// The arguments as plain JSON data, the form the native side reads: keys whose value is undefined
// are left out, null stays null, and a channel becomes its reference. The message handler copies
// what it is given with the structured-clone rules, which refuse functions (a channel holds one).
export function toWireArgs(args: Record<string, unknown> | undefined): Record<string, unknown> | undefined {
  if (args === undefined) return undefined;
  return JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
}

// Resolves with the command's JSON result; rejects with the native error text, a plain string.
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  let wire: Record<string, unknown> | undefined;
  try {
    wire = toWireArgs(args);
  } catch (error) {
    return Promise.reject(String(error instanceof Error ? error.message : error));
  }
  return b.invoke(cmd, wire) as Promise<T>;
}

// A page-side channel: native code sends values to it by id until the page closes it.
export class Channel<T = unknown> {
  onmessage: (value: T) => void = () => {};
  private readonly inner: BridgeChannel | undefined;

  constructor() {
    this.inner = bridge()?.createChannel((value) => this.onmessage(value as T));
  }

  // The argument value that names this channel to a native command.
  toJSON(): string {
    return this.inner ? this.inner.ref : "__CHANNEL__:0";
  }

  close(): void {
    this.inner?.close();
  }
}
