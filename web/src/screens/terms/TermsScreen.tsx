// The words transcripts must spell exactly: the user's own dictionary, then the terms read from
// the code project with the switches of the project scan.
import { useState } from "react";
import { ErrorText, Label } from "../../ui/brand";
import { useSettings } from "../../hooks/useSettings";
import { addUserTerm, deleteUserTerm, getTerms, refreshTerms, updateUserTerm } from "../../ipc";
import ScreenHeader, { SCREEN_COLUMN } from "../ScreenHeader";
import ProjectTermsPanel from "./ProjectTermsPanel";
import TermsManager, { type TermsApi } from "./TermsManager";

export interface TermsScreenProps {
  onBack: () => void;
}

const ipcTerms: TermsApi = { getTerms, refreshTerms, addUserTerm, updateUserTerm, deleteUserTerm };

export default function TermsScreen({ onBack }: TermsScreenProps) {
  const { settings, error, apply } = useSettings();
  const [version, setVersion] = useState(0);

  return (
    <main className="v-screen v-enter" style={{ alignItems: "flex-start" }} data-screen="terms">
      <ScreenHeader title="Terms" onBack={onBack} />
      <div style={{ ...SCREEN_COLUMN, marginTop: 24 }}>
        <TermsManager first api={ipcTerms} version={version} />
        {settings ? (
          <ProjectTermsPanel
            scanEnabled={settings.project_scan_enabled}
            deepScanEnabled={settings.deep_scan_enabled}
            onScanEnabledChange={(on) => apply({ project_scan_enabled: on })}
            onDeepScanEnabledChange={(on) => apply({ deep_scan_enabled: on })}
            onUserTermsChanged={() => setVersion((v) => v + 1)}
          />
        ) : (
          <Label style={{ marginTop: 24 }}>Loading project settings</Label>
        )}
        <ErrorText style={{ marginTop: 24 }}>{error}</ErrorText>
      </div>
    </main>
  );
}
