// The two steps after sign-in: start at login (and, on macOS only, the Accessibility permission)
// and the record hotkey. Each saves its one setting before moving on; a failed save leaves the
// step as it is.
import { useEffect, useState } from "react";
import { Button, Label } from "../../ui/brand";
import HotkeyCapture from "../../components/HotkeyCapture";
import { useLatestReply } from "../../hooks/latestReply";
import { useFocusOnMount } from "../../hooks/useFocusOnMount";
import { getSettings, openUrl, updateSettings } from "../../ipc";

export const ACCESSIBILITY_SETTINGS_URL =
  "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// The browser's platform string, or else its user agent, names the Mac.
export function isMacPlatform(platform: string, userAgent: string): boolean {
  return /mac/i.test(platform || userAgent);
}

export function PermissionsStep({ onNext }: { onNext: () => void }) {
  const [autostart, setAutostart] = useState(false);
  const heading = useFocusOnMount<HTMLHeadingElement>();
  const mac = isMacPlatform(navigator.platform ?? "", navigator.userAgent ?? "");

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
          : "No operating system permission is needed. Sayo types at the cursor directly."}
      </p>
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
