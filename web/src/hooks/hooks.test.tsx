// The shared page helpers: event subscriptions tied to a component, latest reply wins, and
// native error strings turned into screen texts.
import { render } from "@testing-library/react";
import { useState } from "react";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../test/fakeBridge";
import { containsAny, errorText } from "./errorText";
import { latestReply } from "./latestReply";
import { type EventName, useEvent } from "./useEvent";

let fake: FakeBridge;
beforeEach(() => {
  fake = installBridge("main");
});
afterEach(uninstallBridge);

describe("useEvent", () => {
  function Listener({ prefix }: { prefix: string }) {
    const [seen, setSeen] = useState<string[]>([]);
    useEvent("oauth-callback", (code) => setSeen((s) => [...s, prefix + code]));
    return <div data-testid="seen">{seen.join(",")}</div>;
  }

  it("subscribes once, always calls the latest handler, and ends with the component", async () => {
    const { getByTestId, rerender, unmount } = render(<Listener prefix="a:" />);
    await settle();
    fake.emit("oauth-callback", "one");
    rerender(<Listener prefix="b:" />);
    await settle();
    expect(fake.listenerCount("oauth-callback")).toBe(1);
    fake.emit("oauth-callback", "two");
    expect(getByTestId("seen")).toHaveTextContent("a:one,b:two");
    unmount();
    await settle();
    expect(fake.listenerCount("oauth-callback")).toBe(0);
  });

  function Recorder({ name, seen }: { name: EventName; seen: unknown[][] }) {
    useEvent(name, (...args: unknown[]) => seen.push(args));
    return null;
  }

  it.each<[EventName, unknown]>([
    ["state-output", { event: "transition", state: "idle" }],
    ["state-changed", "recording"],
    ["account-updated", null],
    ["oauth-callback", "code-1"],
    ["oauth-error", "access_denied"],
    ["toast-shown", { id: 1, level: "info", title: "", body: "b", duration_ms: 4000 }],
    ["review-text", "hello"],
    ["kept-recordings-changed", []],
  ])("%s passes the payload alone until the component goes", async (name, payload) => {
    const seen: unknown[][] = [];
    const { unmount } = render(<Recorder name={name} seen={seen} />);
    await settle();
    fake.emit(name, payload);
    unmount();
    await settle();
    fake.emit(name, "after");
    expect(seen).toEqual([[payload]]);
  });

  it("project-terms-changed calls back without a payload", async () => {
    const seen: unknown[][] = [];
    render(<Recorder name="project-terms-changed" seen={seen} />);
    await settle();
    fake.emit("project-terms-changed", null);
    expect(seen).toEqual([[undefined]]);
  });
});

describe("latestReply", () => {
  const deferred = <T,>() => {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  };

  // Requests 1 and 2, answered in every order: the state only ever moves forward.
  it.each([
    ["in order", [1, 2], ["one", "two"]],
    ["newer first", [2, 1], ["two"]],
  ])("answers %s: never an older state over a newer one", async (_, order, shown) => {
    const owner = latestReply();
    const applied: string[] = [];
    const requests = [deferred<string>(), deferred<string>()];
    for (const r of requests) owner.track(r.promise, (v) => applied.push(v));
    for (const n of order) {
      requests[n - 1].resolve(n === 1 ? "one" : "two");
      await settle();
    }
    expect(applied).toEqual(shown);
  });

  it("a dropped answer tells its owner, who may ask again; a closed owner hears nothing", async () => {
    const owner = latestReply();
    const stale: string[] = [];
    const slow = deferred<string>();
    owner.track(slow.promise, () => {}, undefined, () => stale.push("slow"));
    owner.track(Promise.resolve("quick"), () => {});
    await settle();
    slow.resolve("late");
    await settle();
    expect(stale).toEqual(["slow"]);
    const late = deferred<string>();
    owner.track(late.promise, () => {}, undefined, () => stale.push("after close"));
    owner.track(Promise.resolve("quick"), () => {});
    await settle();
    owner.close();
    late.resolve("x");
    await settle();
    expect(stale).toEqual(["slow"]);
  });

  it("a failure counts as the newest outcome too", async () => {
    const owner = latestReply();
    const applied: string[] = [];
    const first = deferred<string>();
    const second = deferred<string>();
    owner.track(first.promise, (v) => applied.push(v), (e) => applied.push(`error ${e}`));
    owner.track(second.promise, (v) => applied.push(v), (e) => applied.push(`error ${e}`));
    second.reject("refused");
    first.resolve("stale");
    await settle();
    expect(applied).toEqual(["error refused"]);
  });

  it("an event supersedes the answers to requests sent before it, not those sent after", async () => {
    const owner = latestReply();
    const applied: string[] = [];
    const before = deferred<string>();
    owner.track(before.promise, (v) => applied.push(v));
    expect(owner.supersede()).toBe(true);
    const after = deferred<string>();
    owner.track(after.promise, (v) => applied.push(v));
    before.resolve("before");
    after.resolve("after");
    await settle();
    expect(applied).toEqual(["after"]);
    owner.close();
    expect(owner.supersede()).toBe(false);
  });

  it("applies nothing once closed, and again once reopened", async () => {
    const owner = latestReply();
    const applied: number[] = [];
    owner.close();
    owner.track(Promise.resolve(1), (v) => applied.push(v));
    await settle();
    owner.open();
    owner.track(Promise.resolve(2), (v) => applied.push(v));
    await settle();
    expect(applied).toEqual([2]);
  });
});

describe("errorText", () => {
  const rules = [{ test: containsAny("network"), text: "Cannot reach the service." }];

  it.each([
    ["network error: timed out", "Cannot reach the service."],
    ["NETWORK error", "Cannot reach the service."],
    ["validation failed", "validation failed"],
  ])("%s shows as %s", (raw, shown) => {
    expect(errorText(raw, rules)).toBe(shown);
  });

  it("never shows what the user typed as a secret inside an error", () => {
    expect(errorText("client error: unexpected status 400: {\"password\":\"hunter22\"}", rules, ["hunter22"])).toBe(
      'client error: unexpected status 400: {"password":"•••"}',
    );
    // Too short to hide without mangling the text: shown as it is.
    expect(errorText("status 400", [], ["40"])).toBe("status 400");
  });
});
