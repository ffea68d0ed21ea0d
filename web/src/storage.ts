// The two localStorage keys the pages keep. Storage may be missing or refuse access (a private
// mode, a full quota, a policy): a failed read is no value and a failed write is ignored.

export const SETTINGS_TAB_KEY = "sayo.settings.tab";
export const UPDATE_DISMISSED_KEY = "sayo:update_dismissed_version";

export function readStored(key: string): string | null {
  try {
    const value = window.localStorage.getItem(key);
    return typeof value === "string" ? value : null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Nothing to do: the value is simply not remembered.
  }
}
