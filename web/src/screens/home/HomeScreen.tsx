// The working screen of a signed-in user: greeting, the record button with the engine's live
// state, the update notice, the recordings kept after a failed upload, the menu and this month's
// usage. Made anew each time the shell shows
// it, so what it fetches when shown is fetched again then.
import { useEffect, useRef, useState } from "react";
import { Badge, Label, palette } from "../../ui/brand";
import { useEvent } from "../../hooks/useEvent";
import { useLatestReply } from "../../hooks/latestReply";
import { getSettings, logout, openUrl, refreshAccount, startRecording, stopRecording } from "../../ipc";
import SayoMark from "../../ui/SayoMark";
import { SERVICE_ORIGIN } from "../../sites";
import type { Account } from "../../types";
import KeptLine from "./KeptLine";
import { MenuDrawer, MenuToggle, type MenuItem } from "./MenuDrawer";
import { BillingOnlyNotice, isBusy, isRecording, RecordButton, RecordingStatus } from "./RecordControls";
import UpdateBanner from "./UpdateBanner";
import UsagePanel from "./UsagePanel";
import { canManageBilling, canTranscribe, greeting } from "../usage";

export interface HomeScreenProps {
  account: Account;
  onAccountChange: (account: Account | null) => void;
  onOpenSettings: () => void;
  onOpenTerms: () => void;
}

const ROLE_TONES: Record<string, "active" | "caution"> = { owner: "active", billing: "caution" };

function TeamLine({ account }: { account: Account }) {
  if (!account.team) return null;
  const role = account.membership?.role;
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 8, flexWrap: "wrap" }}>
      <Label>{account.team.name}</Label>
      {role && <Badge tone={ROLE_TONES[role] ?? "neutral"}>{role}</Badge>}
    </div>
  );
}

export default function HomeScreen({ account, onAccountChange, onOpenSettings, onOpenTerms }: HomeScreenProps) {
  const [engine, setEngine] = useState("idle");
  const [hotkey, setHotkey] = useState("");
  const [menuOpen, setMenuOpen] = useState(false);
  const toggle = useRef<HTMLButtonElement>(null);
  const latest = useLatestReply();

  useEffect(() => {
    latest.track(getSettings(), (settings) => setHotkey(settings?.record_hotkey ?? ""), () => {});
  }, [latest]);
  useEvent("state-changed", (state) => setEngine(String(state)));

  // The account is cleared only once the native sign-out has answered.
  const signOut = () => {
    logout().then(
      () => onAccountChange(null),
      () => {},
    );
  };

  // Every click runs its own account check; the recording starts whatever else that check meets.
  const record = async () => {
    if (isRecording(engine)) {
      stopRecording().catch(() => {});
      return;
    }
    if (isBusy(engine)) return;
    try {
      const fresh = await refreshAccount();
      onAccountChange(fresh);
      if (!fresh.team || !fresh.membership) {
        signOut();
        return;
      }
      if (fresh.membership.status === "deactivated") return;
    } catch (failure) {
      if (String(failure).toLowerCase().includes("unauthoriz")) {
        signOut();
        return;
      }
    }
    startRecording().catch(() => {});
  };

  const closeMenu = () => {
    setMenuOpen(false);
    toggle.current?.focus();
  };
  const items: MenuItem[] = [
    { label: "Terms", onClick: onOpenTerms },
    { label: "Settings", onClick: onOpenSettings },
    ...(canManageBilling(account)
      ? [{ label: "Open dashboard", onClick: () => void openUrl(`${SERVICE_ORIGIN}/dashboard`).catch(() => {}) }]
      : []),
    { label: "Sign out", onClick: signOut, danger: true },
  ];

  return (
    <main className="v-screen v-enter" data-screen="home">
      <header
        style={{
          display: "flex",
          alignItems: "center",
          gap: 12,
          paddingBottom: 20,
          borderBottom: `1px solid ${palette.rule}`,
        }}
      >
        <SayoMark size={36} color={palette.ink} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontSize: "1.125rem", fontWeight: 600, lineHeight: 1.2 }}>Sayo</div>
          <TeamLine account={account} />
        </div>
        <MenuToggle ref={toggle} open={menuOpen} onToggle={() => setMenuOpen((open) => !open)} />
      </header>
      <UpdateBanner />
      <KeptLine userId={typeof account.user.id === "number" ? account.user.id : undefined} />
      <MenuDrawer open={menuOpen} items={items} onClose={closeMenu} />
      <section style={{ padding: "40px 0" }}>
        <Label>Ready when you are</Label>
        <h1 className="v-display-2" style={{ maxWidth: "18ch", margin: "8px 0 28px" }}>
          {greeting(account.user)}
        </h1>
        {canTranscribe(account) ? (
          <>
            <RecordButton state={engine} onClick={() => void record()} />
            <RecordingStatus state={engine} hotkey={hotkey} />
          </>
        ) : (
          <BillingOnlyNotice />
        )}
      </section>
      <UsagePanel account={account} onAccountChange={onAccountChange} />
    </main>
  );
}
