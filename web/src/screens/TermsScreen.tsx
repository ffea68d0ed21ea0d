// Placeholder for the terms screen, which its own work builds on this interface.
import { Button, Label } from "../brand";

export interface TermsScreenProps {
  onBack: () => void;
}

export default function TermsScreen({ onBack }: TermsScreenProps) {
  return (
    <main className="v-screen v-enter" data-screen="terms">
      <Label>Terms</Label>
      <div style={{ marginTop: 24 }}>
        <Button variant="ghost" onClick={onBack}>
          Back
        </Button>
      </div>
    </main>
  );
}
