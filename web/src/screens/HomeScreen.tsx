// Placeholder for the home screen, which its own work builds on this interface.
import { Button, Label } from "../brand";
import type { Account } from "../types";

export interface HomeScreenProps {
  account: Account;
  onAccountChange: (account: Account | null) => void;
  onOpenSettings: () => void;
  onOpenTerms: () => void;
}

export default function HomeScreen({ account, onOpenSettings, onOpenTerms }: HomeScreenProps) {
  return (
    <main className="v-screen v-enter" data-screen="home">
      <Label>Home</Label>
      <h1 className="v-display-2" style={{ margin: "8px 0 24px" }}>
        {account.user?.name || account.user?.email}
      </h1>
      <div style={{ display: "flex", gap: 10 }}>
        <Button variant="ghost" onClick={onOpenSettings}>
          Settings
        </Button>
        <Button variant="ghost" onClick={onOpenTerms}>
          Terms
        </Button>
      </div>
    </main>
  );
}
