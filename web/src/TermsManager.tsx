// The user-terms manager module. Its screens are built by the terms work; the URL-opening function
// lives here because every screen that links out uses it.
import { openUrlExternal } from "./ipc";

// Opens an address in the system browser. It does not catch: a refused address rejects.
export function openUrl(url: string): Promise<void> {
  return openUrlExternal(url);
}
