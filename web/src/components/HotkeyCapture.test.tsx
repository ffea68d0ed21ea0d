// Capturing a chord from the keyboard against the native parser's verdict.
import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../test/fakeBridge";
import HotkeyCapture from "./HotkeyCapture";

let fake: FakeBridge;
beforeEach(() => {
  fake = installBridge("main");
});
afterEach(uninstallBridge);

const changes: string[] = [];
function Harness({ initial = "Ctrl+Shift+Semicolon" }: { initial?: string }) {
  const [chord, setChord] = useState(initial);
  return (
    <HotkeyCapture
      value={chord}
      onChange={(c) => {
        changes.push(c);
        setChord(c);
      }}
    />
  );
}

beforeEach(() => {
  changes.length = 0;
});

const button = () => screen.getByRole("button");
// Key presses reach a window listener in the capture phase whatever has the focus.
const key = (init: KeyboardEventInit) => fireEvent.keyDown(document.body, init);

it("shows the chord, captures a new one, checks it natively and hands it over", async () => {
  render(<Harness />);
  expect(button()).toHaveTextContent("Ctrl + Shift + ;");
  fireEvent.click(button());
  expect(button()).toHaveTextContent("Press a key combination");
  expect(button()).toHaveFocus();

  key({ key: "Shift", code: "ShiftLeft", shiftKey: true });
  expect(fake.callsOf("validate_hotkey")).toHaveLength(0);
  expect(screen.queryByRole("alert")).toBeNull();

  key({ key: "k", code: "KeyK", altKey: true, metaKey: true });
  await settle();
  expect(fake.callsOf("validate_hotkey")).toEqual([{ chord: "Alt+Super+KeyK" }]);
  expect(changes).toEqual(["Alt+Super+KeyK"]);
  expect(button()).toHaveTextContent("Alt + \u2318 + K");

  // Capturing has ended: keys go back to the page.
  key({ key: "j", code: "KeyJ", ctrlKey: true });
  await settle();
  expect(fake.callsOf("validate_hotkey")).toHaveLength(1);
});

it("keeps capturing after an unsupported key or a refused chord, showing why", async () => {
  fake.fail("validate_hotkey", "unsupported key: KeyQ needs a modifier");
  render(<Harness />);
  fireEvent.click(button());

  const prevented = !fireEvent.keyDown(document.body, { key: "1", code: "Numpad1", ctrlKey: true });
  expect(prevented).toBe(true);
  expect(screen.getByRole("alert")).toHaveTextContent("Unsupported key — try a letter, number, or symbol.");
  expect(screen.getByRole("alert")).toHaveAttribute("id", "hotkey-error");
  expect(button()).toHaveAttribute("aria-describedby", "hotkey-error");

  key({ key: "q", code: "KeyQ" });
  await settle();
  expect(screen.getByRole("alert")).toHaveTextContent("unsupported key: KeyQ needs a modifier");
  expect(button()).toHaveTextContent("Press a key combination");
  expect(changes).toEqual([]);
});

it("Escape ends capturing without a change, whatever modifiers are held, and clears the error", async () => {
  render(<Harness />);
  fireEvent.click(button());
  key({ key: "1", code: "NumpadEnd" });
  key({ key: "Escape", code: "Escape", ctrlKey: true, shiftKey: true });
  await settle();
  expect(fake.callsOf("validate_hotkey")).toHaveLength(0);
  expect(button()).toHaveTextContent("Ctrl + Shift + ;");
  expect(screen.queryByRole("alert")).toBeNull();
});

it("applies only the check of the last key when two answers cross", async () => {
  const first = fake.hold("validate_hotkey");
  const second = fake.hold("validate_hotkey");
  render(<Harness />);
  fireEvent.click(button());
  key({ key: "a", code: "KeyA", ctrlKey: true });
  key({ key: "b", code: "KeyB", ctrlKey: true });
  second.resolve(null);
  await settle();
  first.resolve(null);
  await settle();
  expect(changes).toEqual(["Ctrl+KeyB"]);
});

// The first answer ends capturing; the later press's answer still decides.
it.each([
  ["accepted", ["Ctrl+KeyA", "Ctrl+KeyB"], "Ctrl + B", null],
  ["refused", ["Ctrl+KeyA"], "Press a key combination", "Ctrl+KeyB is taken"],
])("of two quick presses answered in order, the later one wins when it is %s", async (_, changed, shown, alert) => {
  const first = fake.hold("validate_hotkey");
  const second = fake.hold("validate_hotkey");
  render(<Harness />);
  fireEvent.click(button());
  key({ key: "a", code: "KeyA", ctrlKey: true });
  key({ key: "b", code: "KeyB", ctrlKey: true });
  first.resolve(null);
  await settle();
  if (alert === null) second.resolve(null);
  else second.reject(alert);
  await settle();
  expect(changes).toEqual(changed);
  expect(button()).toHaveTextContent(shown);
  expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
});

it("a check still on its way when Escape is pressed changes nothing", async () => {
  const pending = fake.hold("validate_hotkey");
  render(<Harness />);
  fireEvent.click(button());
  key({ key: "a", code: "KeyA", ctrlKey: true });
  key({ key: "Escape", code: "Escape" });
  pending.resolve(null);
  await settle();
  expect(changes).toEqual([]);
  expect(button()).toHaveTextContent("Ctrl + Shift + ;");
});

it("stops listening when it goes away while capturing", async () => {
  const { unmount } = render(<Harness />);
  fireEvent.click(button());
  unmount();
  expect(fireEvent.keyDown(document.body, { key: "a", code: "KeyA", ctrlKey: true })).toBe(true);
  await settle();
  expect(fake.callsOf("validate_hotkey")).toHaveLength(0);
});
