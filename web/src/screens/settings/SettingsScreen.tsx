// The settings page of a signed-in user: five tabs, each change sent at once as a one-field patch
// and shown as the native side saved it; the selected tab is remembered in the browser storage.
import { useEffect, useState } from "react";
import { ErrorText, Label } from "../../ui/brand";
import { useLatestReply } from "../../hooks/latestReply";
import { useSettings } from "../../hooks/useSettings";
import { listInputDevices } from "../../ipc";
import ScreenHeader, { SCREEN_COLUMN } from "../ScreenHeader";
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

export default function SettingsScreen({ account, onAccountChange, onBack, onOpenTerms }: SettingsScreenProps) {
  const { settings, error, apply } = useSettings();
  // None until the list has answered; a failed listing leaves it so.
  const [devices, setDevices] = useState<InputDeviceInfo[] | null>(null);
  const [tab, setTab] = useState<TabId>(() => initialTab(SETTINGS_TAB_KEY));
  const deviceList = useLatestReply();

  useEffect(() => {
    deviceList.track(
      listInputDevices(),
      (list) => setDevices(Array.isArray(list) ? list : null),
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
      <ScreenHeader
        title="Settings"
        onBack={onBack}
        aside={<Label className="v-num">{shortUsageSummary(account)}</Label>}
      />
      <div style={{ ...SCREEN_COLUMN, marginTop: 24 }}>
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
