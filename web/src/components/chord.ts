// Hotkey chords as the native chord parser reads them and as settings.json stores them: the
// modifiers held, always in the order Ctrl, Shift, Alt, Super, then one key written as the
// browser's physical key code, joined by "+" ("Ctrl+Shift+Semicolon", "Alt+Super+KeyK").

export const UNSUPPORTED_KEY = "Unsupported key — try a letter, number, or symbol.";

const NAMED_KEYS = new Set([
  "Semicolon",
  "Comma",
  "Period",
  "Slash",
  "Backquote",
  "Minus",
  "Equal",
  "BracketLeft",
  "BracketRight",
  "Backslash",
  "Quote",
  "Space",
  "Tab",
  "Enter",
  "Backspace",
  "Escape",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "Insert",
  "Delete",
]);

// Key names of a modifier pressed alone; capturing goes on. Linux desktops also report Super
// as "Super" or "OS" and the right Alt of many layouts as "AltGraph".
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "CapsLock", "Super", "OS", "Hyper", "AltGraph"]);

export function isModifierKey(key: string): boolean {
  return MODIFIER_KEYS.has(key);
}

export function isSupportedKeyCode(code: string): boolean {
  return /^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) || /^F[1-9][0-9]?$/.test(code) || NAMED_KEYS.has(code);
}

export interface ChordKeys {
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

// The chord of a key press, or null for a key outside the supported set.
export function chordFromEvent(event: ChordKeys): string | null {
  if (!isSupportedKeyCode(event.code)) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.shiftKey) parts.push("Shift");
  if (event.altKey) parts.push("Alt");
  if (event.metaKey) parts.push("Super");
  parts.push(event.code);
  return parts.join("+");
}

const SHOWN: Record<string, string> = {
  Semicolon: ";",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Quote: "'",
  Space: "Space",
  Super: "\u2318",
};

function partLabel(part: string): string {
  if (Object.hasOwn(SHOWN, part)) return SHOWN[part];
  if (/^Key[A-Z]$/.test(part)) return part.slice(3);
  if (/^Digit[0-9]$/.test(part)) return part.slice(5);
  return part;
}

// The chord as the user reads it: "Ctrl+Shift+Semicolon" shows as "Ctrl + Shift + ;".
export function chordLabel(chord: string): string {
  return chord.split("+").map(partLabel).join(" + ");
}
