// Placeholder for the settings screen, which its own work builds on this interface.
import { Button, Label } from "../brand";
import { logout } from "../ipc";
import type { Account } from "../types";

export interface SettingsScreenProps {
  account: Account;
  onAccountChange: (account: Account | null) => void;
  onBack: () => void;
  onOpenTerms: () => void;
}

export default function SettingsScreen({ onAccountChange, onBack, onOpenTerms }: SettingsScreenProps) {
  return (
    <main className="v-screen v-enter" data-screen="settings">
      <Label>Settings</Label>
      <div style={{ display: "flex", gap: 10, marginTop: 24 }}>
        <Button variant="ghost" onClick={onBack}>
          Back
        </Button>
        <Button variant="ghost" onClick={onOpenTerms}>
          Dictionary
        </Button>
        <Button
          variant="danger"
          onClick={() => {
            logout().then(
              () => onAccountChange(null),
              () => {},
            );
          }}
        >
          Sign out
        </Button>
      </div>
    </main>
  );
}
