// Chords from key presses (the physical key code, validated later by the native parser) and
// their display form.
import { chordFromEvent, chordLabel, isModifierKey } from "./chord";

const press = (code: string, mods = "") => ({
  code,
  ctrlKey: mods.includes("c"),
  shiftKey: mods.includes("s"),
  altKey: mods.includes("a"),
  metaKey: mods.includes("m"),
});

it.each([
  ["Semicolon", "cs", "Ctrl+Shift+Semicolon"],
  ["KeyK", "am", "Alt+Super+KeyK"],
  ["KeyK", "mascs", "Ctrl+Shift+Alt+Super+KeyK"],
  ["F5", "a", "Alt+F5"],
  ["F13", "", "F13"],
  ["F99", "c", "Ctrl+F99"],
  ["Digit0", "s", "Shift+Digit0"],
  ["Space", "", "Space"],
  ["ArrowUp", "c", "Ctrl+ArrowUp"],
  ["F0", "c", null],
  ["F05", "c", null],
  ["F100", "c", null],
  ["Numpad1", "c", null],
  ["NumpadEnter", "", null],
  ["IntlBackslash", "c", null],
  ["Keyk", "c", null],
  ["", "c", null],
])("%s with %s gives %s", (code, mods, chord) => {
  expect(chordFromEvent(press(code, mods))).toBe(chord);
});

it.each([
  ["Ctrl+Shift+Semicolon", "Ctrl + Shift + ;"],
  ["Alt+Super+KeyK", "Alt + \u2318 + K"],
  ["Ctrl+Digit5", "Ctrl + 5"],
  ["Shift+Comma+Period+Slash", "Shift + , + . + /"],
  ["Ctrl+Backquote", "Ctrl + `"],
  ["Alt+Minus", "Alt + -"],
  ["Alt+Equal", "Alt + ="],
  ["Ctrl+BracketLeft", "Ctrl + ["],
  ["Ctrl+BracketRight", "Ctrl + ]"],
  ["Ctrl+Backslash", "Ctrl + \\"],
  ["Ctrl+Quote", "Ctrl + '"],
  ["Ctrl+Space", "Ctrl + Space"],
  ["Alt+F5", "Alt + F5"],
  ["Ctrl+Enter", "Ctrl + Enter"],
  ["Ctrl+ArrowUp", "Ctrl + ArrowUp"],
  ["Keyboard", "Keyboard"],
  ["Digit", "Digit"],
])("%s shows as %s", (chord, shown) => {
  expect(chordLabel(chord)).toBe(shown);
});

it("treats a modifier pressed alone as no key, including the Linux names of Super and AltGr", () => {
  for (const key of ["Control", "Shift", "Alt", "Meta", "CapsLock", "Super", "OS", "AltGraph"])
    expect(isModifierKey(key)).toBe(true);
  for (const key of ["a", "Escape", "Tab", ";"]) expect(isModifierKey(key)).toBe(false);
});
