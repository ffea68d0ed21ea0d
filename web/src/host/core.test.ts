// The framework's page interface over a fake bridge.
import { Channel, invoke, NO_BRIDGE, type SayoBridge } from "./core";
import { listen } from "./event";
import { getCurrentWindow } from "./webviewWindow";

function fakeBridge(answer: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const bridge: SayoBridge = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      return answer(cmd, args);
    },
    listen: () => () => {},
    createChannel: () => ({ id: 4, ref: "__CHANNEL__:4", close: () => {} }),
  };
  return { bridge, calls };
}

afterEach(() => {
  delete window.__sayo;
  delete window.__SAYO__;
});

it("rejects every call with a plain string when there is no bridge", async () => {
  await expect(invoke("get_settings")).rejects.toBe(NO_BRIDGE);
  await expect(listen("state-changed", () => {})).rejects.toBe(NO_BRIDGE);
});

it("passes results and plain error strings through unchanged", async () => {
  const { bridge, calls } = fakeBridge((cmd) => (cmd === "ok" ? Promise.resolve({ a: 1 }) : Promise.reject("rebind failed: x")));
  window.__sayo = bridge;
  await expect(invoke("ok", { writtenForm: "Sayo" })).resolves.toEqual({ a: 1 });
  await expect(invoke("bad")).rejects.toBe("rebind failed: x");
  expect(calls[0]).toEqual(["ok", { writtenForm: "Sayo" }]);
});

it("sends window commands with the page's own label", async () => {
  const { bridge, calls } = fakeBridge(() => Promise.resolve(null));
  window.__sayo = bridge;
  window.__SAYO__ = { label: "toast" };
  const w = getCurrentWindow();
  expect(w.label).toBe("toast");
  await w.hide();
  await w.setFocus();
  expect(calls).toEqual([
    ["plugin:window|hide", { label: "toast" }],
    ["plugin:window|set_focus", { label: "toast" }],
  ]);
});

it("names a channel by its reference in command arguments", () => {
  window.__sayo = fakeBridge(() => Promise.resolve(null)).bridge;
  expect(JSON.stringify({ channel: new Channel() })).toBe('{"channel":"__CHANNEL__:4"}');
});

it("sends arguments as plain JSON data: undefined left out, null kept, a channel by its reference", async () => {
  const { bridge, calls } = fakeBridge(() => Promise.resolve(null));
  window.__sayo = bridge;
  await invoke("x", { a: undefined, b: null, patch: { keep: 1, drop: undefined }, channel: new Channel() });
  expect(calls[0][1]).toStrictEqual({ b: null, patch: { keep: 1 }, channel: "__CHANNEL__:4" });
  // What the native message handler receives must survive a structured clone (no functions).
  expect(() => structuredClone(calls[0][1])).not.toThrow();
});
