// The settings as a screen shows them: read when the screen is shown, changed one field at a time
// through update_settings, and always the record the native side answered, never what was only
// asked for. get_settings and every update answer the whole record, so the newest request's answer
// wins, and an update that answered late (it waited for the settings lock) has the record read
// again. A failed change is reported whatever answered meanwhile: the user asked for it.
import { useEffect, useState } from "react";
import { getSettings, updateSettings } from "../ipc";
import type { Settings, SettingsPatch } from "../types";
import { useLatestReply } from "./latestReply";

export interface SettingsState {
  settings: Settings | null;
  // The text of the last failed change, until the next change clears it.
  error: string | null;
  apply: (patch: SettingsPatch) => void;
}

export function useSettings(): SettingsState {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [error, setError] = useState<string | null>(null);
  const saved = useLatestReply();

  useEffect(() => {
    saved.track(getSettings(), setSettings, () => {});
  }, [saved]);

  const apply = (patch: SettingsPatch) => {
    setError(null);
    const request = updateSettings(patch);
    request.catch((failure) => setError(String(failure)));
    saved.track(request, setSettings, () => {}, () => saved.track(getSettings(), setSettings, () => {}));
  };

  return { settings, error, apply };
}
