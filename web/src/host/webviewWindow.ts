// The framework's window interface for pages: the current window's label and the window
// commands on it.
import { invoke } from "./core";

export interface WindowHandle {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  startDragging(): Promise<void>;
}

export function currentLabel(): string {
  return (typeof window !== "undefined" && window.__SAYO__?.label) || "main";
}

export function getCurrentWindow(): WindowHandle {
  const label = currentLabel();
  const call = (command: string) => invoke<void>(`plugin:window|${command}`, { label });
  return {
    label,
    show: () => call("show"),
    hide: () => call("hide"),
    setFocus: () => call("set_focus"),
    startDragging: () => call("start_dragging"),
  };
}
