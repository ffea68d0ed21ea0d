// The settings record as the native side answers it, for component tests: the defaults of a new
// profile, with any field replaced.
import type { Settings } from "../types";

export function testSettings(over: Partial<Settings> = {}): Settings {
  return {
    api_base_url: "https://sayo.example",
    record_hotkey: "Ctrl+Shift+Semicolon",
    input_device: null,
    autostart: false,
    last_email: null,
    model: "whisper-large-v3-turbo",
    project_scan_enabled: true,
    project_dir: null,
    deep_scan_enabled: false,
    ...over,
  };
}
