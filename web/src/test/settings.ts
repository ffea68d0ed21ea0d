// The settings record and the project view as the native side answers them, for component tests:
// the defaults of a new profile (no project folder), with any field replaced.
import type { ProjectView, Settings } from "../types";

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

export function testProjectView(over: Partial<ProjectView> = {}): ProjectView {
  return {
    enabled: true,
    scanning: false,
    deep_enabled: false,
    deep_scanning: false,
    deep_progress: null,
    project_dir: null,
    project: null,
    ...over,
  };
}
