// The contents of the five settings tabs. Each change goes to the screen as a one-field patch;
// the tabs show the settings the native side answered, never what was only asked for.
import { useEffect, useState, type ReactNode } from "react";
import { Badge, Button, Field, Section, Select } from "../../ui/brand";
import HotkeyCapture from "../../components/HotkeyCapture";
import { useLatestReply } from "../../hooks/latestReply";
import { getDesktopSession, getProjectTerms, getTerms, logout, openLogsFolder, openUrl, refreshAccount } from "../../ipc";
import { SERVICE_ORIGIN } from "../../sites";
import type {
  Account,
  DesktopSession,
  InputDeviceInfo,
  ProjectView,
  Settings,
  SettingsPatch,
  TermsView,
} from "../../types";
import { canManageBilling } from "../usage";
import { deviceLabel, longUsageSummary, projectSummary, termsSummary } from "./texts";

const line = { margin: "0 0 24px" };

function Row({ name, children, valueClass = "" }: { name: string; children: ReactNode; valueClass?: string }) {
  return (
    <div className="v-row">
      <span className="v-muted v-small">{name}</span>
      <span className={`v-small ${valueClass}`.trim()}>{children}</span>
    </div>
  );
}

const openServicePage = (path: string) => () => {
  openUrl(`${SERVICE_ORIGIN}${path}`).catch(() => {});
};

export interface AccountTabProps {
  account: Account;
  onAccountChange: (account: Account | null) => void;
}

export function AccountTab({ account, onAccountChange }: AccountTabProps) {
  const latest = useLatestReply();
  const name = typeof account.user.name === "string" ? account.user.name : "";
  const role = account.membership?.role;

  const refresh = () => latest.track(refreshAccount(), onAccountChange, () => {});
  // The account is cleared only once the native sign-out has answered.
  const signOut = () => {
    logout().then(
      () => onAccountChange(null),
      () => {},
    );
  };

  return (
    <Section first label="Account" title={name !== "" ? name : account.user.email}>
      <div className="v-list" style={line}>
        <Row name="Email" valueClass="v-mono">
          {account.user.email}
        </Row>
        <Row name="Usage" valueClass="v-num">
          {longUsageSummary(account)}
        </Row>
        {account.team && (
          <Row name="Team">
            <span className="v-mono">{account.team.name}</span>
            {role && (
              <Badge tone={role === "owner" ? "active" : "neutral"} style={{ marginLeft: 8 }}>
                {role}
              </Badge>
            )}
          </Row>
        )}
      </div>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 10 }}>
        {canManageBilling(account) && (
          <Button variant="ghost" onClick={openServicePage("/dashboard")}>
            Open dashboard
          </Button>
        )}
        {account.team && (
          <Button variant="ghost" onClick={openServicePage("/team")}>
            Manage team
          </Button>
        )}
        <Button variant="ghost" onClick={refresh}>
          Refresh
        </Button>
        <Button variant="danger" onClick={signOut}>
          Sign out
        </Button>
      </div>
    </Section>
  );
}

export interface SettingsTabProps {
  settings: Settings;
  apply: (patch: SettingsPatch) => void;
}

// Where the desktop binds the hotkey itself, the tab says how instead of offering a chord that
// nothing would bind; where the desktop reports its own keys for the chord, it shows them. Asked
// again after every saved chord: the desktop answers for the new one.
export function HotkeyTab({ settings, apply }: SettingsTabProps) {
  const [session, setSession] = useState<DesktopSession | null>(null);
  const latest = useLatestReply();
  useEffect(() => {
    latest.track(getDesktopSession(), setSession, () => {});
  }, [latest, settings.record_hotkey]);

  if (session?.hotkey === "command") {
    return (
      <Section first label="Hotkey" title="Record hotkey">
        <p className="v-muted v-small" style={line}>
          This desktop binds the hotkey in its own keyboard settings: add a shortcut there that runs{" "}
          <code className="v-mono">{session.toggle_command}</code>.
        </p>
      </Section>
    );
  }
  const trigger = session?.hotkey === "portal" ? session.hotkey_trigger : null;
  const note = session?.hotkey === "portal" ? session.hotkey_note : null;
  return (
    <Section first label="Hotkey" title="Record hotkey">
      <p className="v-muted v-small" style={line}>
        Hold the hotkey to record. Release it to transcribe. The text is typed where your cursor is.
      </p>
      <HotkeyCapture value={settings.record_hotkey} onChange={(chord) => apply({ record_hotkey: chord })} />
      {trigger && (
        <p className="v-muted v-small" style={{ margin: "12px 0 0" }}>
          Bound by your desktop to <span className="v-mono">{trigger}</span>.
        </p>
      )}
      {note && (
        <p className="v-muted v-small" style={{ margin: "12px 0 0" }}>
          {note}
        </p>
      )}
    </Section>
  );
}

// `devices` is none until the list has answered (or when listing failed).
export function MicrophoneTab({ settings, apply, devices }: SettingsTabProps & { devices: InputDeviceInfo[] | null }) {
  const chosen = settings.input_device ?? "";
  const listed = devices ?? [];
  // A chosen device that is not listed keeps its own entry, so the list never pretends that the
  // system default is in use; it is called not connected only when the answered list lacks it,
  // never while the list loads or when listing failed.
  const missing = chosen !== "" && !listed.some((device) => device.name === chosen);
  return (
    <Section first label="Input" title="Microphone">
      <p className="v-muted v-small" style={line}>
        The source Sayo records from. System default follows whatever your operating system has selected.
      </p>
      <Field label="Source" htmlFor="input-device">
        <Select
          id="input-device"
          value={chosen}
          onChange={(e) => apply({ input_device: e.target.value === "" ? null : e.target.value })}
        >
          <option value="">System default</option>
          {listed.map((device) => (
            <option key={device.name} value={device.name}>
              {deviceLabel(device)}
            </option>
          ))}
          {missing && <option value={chosen}>{devices ? `${chosen} — not connected` : chosen}</option>}
        </Select>
      </Field>
    </Section>
  );
}

export function DictionaryTab({ onOpenTerms }: { onOpenTerms?: () => void }) {
  const [terms, setTerms] = useState<TermsView | null>(null);
  const [project, setProject] = useState<ProjectView | null>(null);
  const latestTerms = useLatestReply();
  const latestProject = useLatestReply();

  // The cached values, asked each time the tab is shown; nothing is fetched from the service.
  useEffect(() => {
    latestTerms.track(getTerms(), setTerms, () => {});
    latestProject.track(getProjectTerms(), setProject, () => {});
  }, [latestTerms, latestProject]);

  const action = onOpenTerms && <Button onClick={onOpenTerms}>Manage terms</Button>;
  return (
    <Section first label="Dictionary" title="Terms" action={action}>
      <p className="v-muted v-small" style={line}>
        Words Sayo must write exactly, and the terms read from your code. Both are edited on the Terms page, which is
        also where the project scan is switched on and off.
      </p>
      <div className="v-list">
        <Row name="Your terms" valueClass="v-num">
          {termsSummary(terms)}
        </Row>
        <Row name="Project">{projectSummary(project)}</Row>
      </div>
    </Section>
  );
}

export function AdvancedTab({ settings, apply }: SettingsTabProps) {
  return (
    <Section first label="Advanced" title="Advanced">
      <label className="v-check" style={{ marginBottom: 24 }}>
        <input type="checkbox" checked={settings.autostart} onChange={(e) => apply({ autostart: e.target.checked })} />
        Launch Sayo at login
      </label>
      <p className="v-muted v-small" style={{ margin: "0 0 12px" }}>
        Logs stay on this machine. Attach them when you contact support.
      </p>
      <Button variant="ghost" onClick={() => void openLogsFolder().catch(() => {})}>
        Open logs folder
      </Button>
    </Section>
  );
}
