// The real page side of the bridge (src/host/bridge.js, compiled into the executable), run here
// against a fake native handler.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { SayoBridge } from "./core";

// Tests run from web/; the script lives with the native host.
const source = readFileSync(resolve(process.cwd(), "../src/host/bridge.js"), "utf8");

type Internals = SayoBridge & {
  __event(event: string, payload: unknown): boolean;
  __channel(id: number, value: unknown): boolean;
};

function install(label: string, reply: (message: { cmd: string; args: unknown }) => unknown) {
  const posted: Array<{ cmd: string; args: unknown }> = [];
  const win = window as unknown as Record<string, unknown>;
  win.webkit = {
    messageHandlers: {
      sayo: {
        postMessage: (message: { cmd: string; args: unknown }) => {
          posted.push(message);
          return Promise.resolve(reply(message));
        },
      },
    },
  };
  // A fresh window object per test is not available in jsdom; run the script in a scope whose
  // `window` is a fresh object that shares the document.
  const scope: Record<string, unknown> = { webkit: win.webkit };
  new Function("window", "document", source.replace(/__LABEL__/g, JSON.stringify(label)))(scope, document);
  return { bridge: scope.__sayo as Internals, label: (scope.__SAYO__ as { label: string }).label, posted };
}

it("resolves with the value and rejects with the plain error text", async () => {
  const { bridge, posted } = install("main", (m) =>
    m.cmd === "good" ? { ok: true, value: [1, "two"] } : { ok: false, error: "command bad not found" },
  );
  await expect(bridge.invoke("good", { a: 1 })).resolves.toEqual([1, "two"]);
  await expect(bridge.invoke("bad")).rejects.toBe("command bad not found");
  await expect(bridge.invoke("none")).rejects.toBe("command bad not found");
  expect(posted[0]).toEqual({ cmd: "good", args: { a: 1 } });
  expect(posted[1]).toEqual({ cmd: "bad", args: {} });
});

it("rejects when native code answers nothing usable", async () => {
  const { bridge } = install("main", () => undefined);
  await expect(bridge.invoke("x")).rejects.toBe("the command ended without an answer");
});

it("sets the label as data", () => {
  const { label } = install('we"ird</script>', () => null);
  expect(label).toBe('we"ird</script>');
});

it("delivers events to listeners until they unlisten, one failure not stopping the rest", () => {
  vi.useFakeTimers();
  const { bridge } = install("main", () => null);
  const seen: unknown[] = [];
  bridge.listen("state-changed", () => {
    throw new Error("listener bug");
  });
  const stop = bridge.listen("state-changed", (e) => seen.push(e.payload));
  expect(bridge.__event("state-changed", "recording")).toBe(true);
  stop();
  bridge.__event("state-changed", "idle");
  bridge.__event("other", 1);
  expect(seen).toEqual(["recording"]);
  expect(() => vi.runAllTimers()).toThrow("listener bug");
  vi.useRealTimers();
});

it("keeps events sent before the page listens and hands them, in order, to the first listener", async () => {
  const { bridge } = install("waveform", () => null);
  expect(bridge.__event("state-changed", "recording")).toBe(true);
  bridge.__event("toast-shown", { id: 1 });
  bridge.__event("state-changed", "idle");
  const seen: unknown[] = [];
  const stop = bridge.listen("state-changed", (e) => {
    seen.push(e.payload);
    if (e.payload === "idle") stop();
  });
  expect(seen).toEqual([]);
  await Promise.resolve();
  expect(seen).toEqual(["recording", "idle"]);
  // The name is live now: an event nobody listens to is not kept for a later listener.
  bridge.__event("state-changed", "uploading");
  const late: unknown[] = [];
  bridge.listen("state-changed", (e) => late.push(e.payload));
  await Promise.resolve();
  bridge.__event("state-changed", "injecting");
  expect(seen).toEqual(["recording", "idle"]);
  expect(late).toEqual(["injecting"]);
});

it("keeps only the latest 64 events of a name nobody listens to", async () => {
  const { bridge } = install("main", () => null);
  for (let i = 0; i < 100; i++) bridge.__event("toast-shown", i);
  const seen: unknown[] = [];
  bridge.listen("toast-shown", (e) => seen.push(e.payload));
  await Promise.resolve();
  expect(seen).toEqual(Array.from({ length: 64 }, (_, i) => 36 + i));
});

it("answers false for a channel the page no longer knows", () => {
  const { bridge } = install("waveform", () => null);
  const levels: unknown[] = [];
  const channel = bridge.createChannel((v) => levels.push(v));
  expect(channel.ref).toBe(`__CHANNEL__:${channel.id}`);
  expect(bridge.__channel(channel.id, 0.5)).toBe(true);
  channel.close();
  expect(bridge.__channel(channel.id, 0.7)).toBe(false);
  expect(bridge.__channel(9999, 1)).toBe(false);
  expect(levels).toEqual([0.5]);
});

it("starts a window drag from a drag region itself, not from its children", () => {
  const { posted } = install("waveform", () => ({ ok: true, value: null }));
  document.body.innerHTML = '<div data-sayo-drag-region id="bar"><button id="cancel">Cancel</button></div>';
  document.getElementById("cancel")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
  expect(posted).toHaveLength(0);
  document.getElementById("bar")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
  expect(posted).toEqual([{ cmd: "plugin:window|start_dragging", args: { label: "waveform" } }]);
});
