// A stand-in for the native bridge in component tests: records every call, answers from a script
// (a value, a plain error string, or a reply held until the test releases it), emits events and
// pushes levels to the page's open channels. Unscripted commands answer null.
//
// It knows the native command table (./commandTable): a command the native side does not
// register is refused with the native text, and so is a call whose arguments the native reader
// would refuse or drop; scripting an answer for an unknown command is a mistake in the test.
import { act } from "@testing-library/react";
import type { BridgeEvent, SayoBridge } from "../host/core";
import { isKnownCommand, refusal } from "./commandTable";

type Answer = { value: unknown } | { error: string } | { deferred: Deferred };

interface Deferred {
  promise: Promise<unknown>;
  resolve(value: unknown): void;
  reject(error: string): void;
}

export interface Call {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

export class FakeBridge {
  calls: Call[] = [];
  private answers = new Map<string, Answer[]>();
  private listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  private channels = new Map<number, (value: unknown) => void>();
  private nextId = 1;

  // Every later call of cmd answers value (or the next queued answer, when several are queued).
  reply(cmd: string, value: unknown): this {
    return this.queue(cmd, { value });
  }

  fail(cmd: string, error: string): this {
    return this.queue(cmd, { error });
  }

  // The next call of cmd waits until the test resolves or rejects it.
  hold(cmd: string): Deferred {
    let resolve!: (v: unknown) => void;
    let reject!: (e: string) => void;
    const promise = new Promise<unknown>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const deferred = { promise, resolve, reject };
    this.queue(cmd, { deferred });
    return deferred;
  }

  private queue(cmd: string, answer: Answer): this {
    if (!isKnownCommand(cmd)) throw new Error(`the native side has no command ${cmd} to script`);
    const list = this.answers.get(cmd) ?? [];
    list.push(answer);
    this.answers.set(cmd, list);
    return this;
  }

  callsOf(cmd: string): Array<Record<string, unknown> | undefined> {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  openChannels(): number {
    return this.channels.size;
  }

  readonly bridge: SayoBridge = {
    invoke: (cmd, args) => {
      this.calls.push({ cmd, args });
      const refused = refusal(cmd, args);
      if (refused !== null) return Promise.reject(refused);
      const list = this.answers.get(cmd);
      const answer = list && (list.length > 1 ? list.shift()! : list[0]);
      if (!answer) return Promise.resolve(null);
      if ("deferred" in answer) {
        // A held answer serves one call only.
        if (list && list[0] === answer) list.shift();
        return answer.deferred.promise;
      }
      if ("error" in answer) return Promise.reject(answer.error);
      return Promise.resolve(structuredClone(answer.value));
    },
    listen: (event, handler) => {
      const set = this.listeners.get(event) ?? new Set();
      set.add(handler);
      this.listeners.set(event, set);
      return () => {
        set.delete(handler);
      };
    },
    createChannel: (handler) => {
      const id = this.nextId++;
      this.channels.set(id, handler);
      return { id, ref: `__CHANNEL__:${id}`, close: () => this.channels.delete(id) };
    },
  };

  emit(event: string, payload?: unknown): void {
    act(() => {
      for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload });
    });
  }

  level(value: number | null): void {
    for (const handler of [...this.channels.values()]) handler(value);
  }

  install(label = "main"): this {
    window.__sayo = this.bridge;
    window.__SAYO__ = { label };
    return this;
  }
}

export function installBridge(label = "main"): FakeBridge {
  return new FakeBridge().install(label);
}

export function uninstallBridge(): void {
  delete window.__sayo;
  delete window.__SAYO__;
}

// Lets pending promise callbacks (bridge answers) run and React apply what they set.
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}
