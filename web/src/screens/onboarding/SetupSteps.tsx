// The two steps after sign-in: start at login (and the one permission typing needs: on macOS
// Accessibility, on a Wayland desktop that types through its remote-desktop portal the desktop's
// own dialog) and the record hotkey. Each saves its one setting before moving on; a failed save
// leaves the step as it is.
import { useEffect, useState } from "react";
import { Button, Label } from "../../ui/brand";
import HotkeyCapture from "../../components/HotkeyCapture";
import { useLatestReply } from "../../hooks/latestReply";
import { useFocusOnMount } from "../../hooks/useFocusOnMount";
import { getDesktopSession, getSettings, openUrl, requestTypingPermission, updateSettings } from "../../ipc";
import type { TypingPermission } from "../../types";

export const ACCESSIBILITY_SETTINGS_URL =
  "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// The browser's platform string, or else its user agent, names the Mac.
export function isMacPlatform(platform: string, userAgent: string): boolean {
  return /mac/i.test(platform || userAgent);
}

export const DESKTOP_ASKS = "Your desktop asks once before Sayo may type at the cursor.";
export const DESKTOP_ASKS_EACH_START =
  "Your desktop asks each time Sayo starts, once, before Sayo may type at the cursor: it cannot remember the answer.";
export const TYPING_ALLOWED = "Typing is allowed.";
export const NO_TYPING_HERE =
  "This desktop lets no application type into other windows, so Sayo puts each transcript on the clipboard for you to paste.";
export const TYPING_REFUSED =
  "Your desktop did not allow typing. Press Allow typing again and choose to allow it in your desktop's dialog.";

// The desktop's typing permission on the remote-desktop path: the button that opens the
// desktop's dialog, and its answer.
function DesktopTypingPermission({ initial }: { initial: TypingPermission }) {
  const [permission, setPermission] = useState<TypingPermission>(initial);
  const [asking, setAsking] = useState(false);
  const ask = () => {
    if (asking) return;
    setAsking(true);
    requestTypingPermission()
      .then((answer) => setPermission(answer === "not_needed" ? "granted" : answer), () => setPermission("refused"))
      .finally(() => setAsking(false));
  };
  return (
    <div
      style={{
        borderTop: "1px solid var(--rule)",
        borderBottom: "1px solid var(--rule)",
        padding: "20px 0",
        marginBottom: 28,
      }}
    >
      <Button variant="ghost" onClick={ask} disabled={asking}>
        {asking ? "Waiting for your desktop" : "Allow typing"}
      </Button>
      {permission === "granted" && (
        <p role="status" style={{ margin: "12px 0 0" }}>
          {TYPING_ALLOWED}
        </p>
      )}
      {permission === "refused" && (
        <p role="alert" className="v-error" style={{ margin: "12px 0 0" }}>
          {TYPING_REFUSED}
        </p>
      )}
    </div>
  );
}

export function PermissionsStep({ onNext }: { onNext: () => void }) {
  const [autostart, setAutostart] = useState(false);
  // Set on a desktop whose typing goes through its remote-desktop portal.
  const [desktopAsks, setDesktopAsks] = useState<TypingPermission | null>(null);
  const [remembered, setRemembered] = useState(true);
  // Set on a Wayland desktop that offers no way to type into other windows.
  const [noTyping, setNoTyping] = useState(false);
  const heading = useFocusOnMount<HTMLHeadingElement>();
  const mac = isMacPlatform(navigator.platform ?? "", navigator.userAgent ?? "");
  const latest = useLatestReply();

  useEffect(() => {
    if (mac) return;
    latest.track(
      getDesktopSession(),
      (session) => {
        setDesktopAsks(session?.typing === "remote desktop" ? session.typing_permission : null);
        setRemembered(session?.typing_permission_remembered !== false);
        setNoTyping(session?.typing === "none");
      },
      () => {},
    );
  }, [latest, mac]);

  // No busy state: each press sends its own update.
  const next = () => {
    updateSettings({ autostart }).then(onNext, () => {});
  };

  return (
    <section style={{ maxWidth: "60ch" }}>
      <h1 ref={heading} tabIndex={-1} className="v-display-2" style={{ marginBottom: 8 }}>
        One permission
      </h1>
      <p className="v-muted" style={{ margin: "0 0 28px" }}>
        {mac
          ? "macOS needs Accessibility access so Sayo can type transcripts at the cursor."
          : desktopAsks
            ? remembered
              ? DESKTOP_ASKS
              : DESKTOP_ASKS_EACH_START
            : noTyping
              ? NO_TYPING_HERE
              : "No operating system permission is needed. Sayo types at the cursor directly."}
      </p>
      {desktopAsks && <DesktopTypingPermission initial={desktopAsks} />}
      {mac && (
        <div
          style={{
            borderTop: "1px solid var(--rule)",
            borderBottom: "1px solid var(--rule)",
            padding: "20px 0",
            marginBottom: 28,
          }}
        >
          <Label>System Settings, Privacy &amp; Security, Accessibility</Label>
          <p style={{ margin: "8px 0 16px" }}>Turn Sayo on in that list.</p>
          <Button variant="ghost" onClick={() => openUrl(ACCESSIBILITY_SETTINGS_URL).catch(() => {})}>
            Open Accessibility settings
          </Button>
        </div>
      )}
      <label className="v-check" style={{ marginBottom: 28 }}>
        <input type="checkbox" checked={autostart} onChange={(e) => setAutostart(e.target.checked)} />
        Start Sayo when my computer starts
      </label>
      <Button onClick={next}>Next</Button>
    </section>
  );
}

export function HotkeyStep({ onDone }: { onDone: () => void }) {
  const [chord, setChord] = useState("");
  const [saving, setSaving] = useState(false);
  const heading = useFocusOnMount<HTMLHeadingElement>();
  const latest = useLatestReply();

  // Asked again after every render while the chord is still unknown.
  useEffect(() => {
    if (chord !== "") return;
    latest.track(getSettings(), (settings) => setChord((held) => held || settings?.record_hotkey || ""));
  });

  const finish = () => {
    if (saving || chord === "") return;
    setSaving(true);
    updateSettings({ record_hotkey: chord })
      .then(onDone, () => {})
      .finally(() => setSaving(false));
  };

  return (
    <section style={{ maxWidth: "60ch" }}>
      <h1 ref={heading} tabIndex={-1} className="v-display-2" style={{ marginBottom: 8 }}>
        Your hotkey
      </h1>
      <p className="v-muted" style={{ margin: 0 }}>
        Hold it to record. Release it to transcribe. You can change it at any time in settings.
      </p>
      <div style={{ margin: "28px 0" }}>
        <Label style={{ marginBottom: 10 }}>Record</Label>
        <HotkeyCapture value={chord} onChange={setChord} />
      </div>
      <Button onClick={finish} disabled={saving || chord === ""}>
        {saving ? "Saving" : "Finish setup"}
      </Button>
    </section>
  );
}
