// The settings page of a signed-in user: five tabs, each change sent at once as a one-field patch
// and shown as the native side saved it; the selected tab is remembered in the browser storage.
import { useEffect, useState } from "react";
import { Button, ErrorText, Label, palette } from "../../brand";
import { useLatestReply } from "../../hooks/latestReply";
import { useSettings } from "../../hooks/useSettings";
import { listInputDevices } from "../../ipc";
import SayoMark from "../../SayoMark";
import { SETTINGS_TAB_KEY, writeStored } from "../../storage";
import type { Account, InputDeviceInfo } from "../../types";
import SettingsTabs, { panelElementId, tabElementId } from "./SettingsTabs";
import { AccountTab, AdvancedTab, DictionaryTab, HotkeyTab, MicrophoneTab } from "./tabs";
import { initialTab, shortUsageSummary, type TabId } from "./texts";

export interface SettingsScreenProps {
  account: Account;
  onAccountChange: (account: Account | null) => void;
  onBack?: () => void;
  onOpenTerms?: () => void;
}

const column = { maxWidth: "72ch", width: "100%" };

export default function SettingsScreen({ account, onAccountChange, onBack, onOpenTerms }: SettingsScreenProps) {
  const { settings, error, apply } = useSettings();
  const [devices, setDevices] = useState<InputDeviceInfo[]>([]);
  const [tab, setTab] = useState<TabId>(() => initialTab(SETTINGS_TAB_KEY));
  const deviceList = useLatestReply();

  useEffect(() => {
    deviceList.track(
      listInputDevices(),
      (list) => setDevices(Array.isArray(list) ? list : []),
      () => {},
    );
  }, [deviceList]);

  const select = (id: TabId) => {
    setTab(id);
    writeStored(SETTINGS_TAB_KEY, id);
  };

  if (!settings) {
    return (
      <main className="v-screen" style={{ justifyContent: "center" }} data-screen="settings">
        <Label>Loading settings</Label>
      </main>
    );
  }

  const tabProps = { settings, apply };
  return (
    <main className="v-screen v-enter" style={{ alignItems: "flex-start" }} data-screen="settings">
      <header
        style={{
          ...column,
          display: "flex",
          flexWrap: "wrap",
          alignItems: "center",
          justifyContent: "space-between",
          gap: 12,
          paddingBottom: 20,
          borderBottom: `1px solid ${palette.rule}`,
        }}
      >
        <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
          {onBack && (
            <Button variant="ghost" onClick={onBack}>
              Back
            </Button>
          )}
          <SayoMark size={32} color={palette.ink} />
          <h1 className="v-h3">Settings</h1>
        </div>
        <Label className="v-num">{shortUsageSummary(account)}</Label>
      </header>
      <div style={{ ...column, marginTop: 24 }}>
        <SettingsTabs selected={tab} onSelect={select} />
        <div className="v-tabpanel" role="tabpanel" id={panelElementId(tab)} aria-labelledby={tabElementId(tab)}>
          {tab === "account" && <AccountTab account={account} onAccountChange={onAccountChange} />}
          {tab === "hotkey" && <HotkeyTab {...tabProps} />}
          {tab === "microphone" && <MicrophoneTab {...tabProps} devices={devices} />}
          {tab === "dictionary" && <DictionaryTab onOpenTerms={onOpenTerms} />}
          {tab === "advanced" && <AdvancedTab {...tabProps} />}
          <ErrorText style={{ marginTop: 24 }}>{error}</ErrorText>
        </div>
      </div>
    </main>
  );
}
