// Placeholder for the onboarding and sign-in flow, which its own work builds on this interface.
import { Label } from "../brand";
import SayoMark from "../SayoMark";
import type { Account } from "../types";

export interface OnboardingFlowProps {
  onComplete: (account: Account) => void;
}

export default function OnboardingFlow(_props: OnboardingFlowProps) {
  return (
    <main className="v-screen v-enter" data-screen="onboarding">
      <header style={{ paddingBottom: 20, borderBottom: "1px solid var(--rule)" }}>
        <SayoMark size={36} />
      </header>
      <section style={{ padding: "40px 0" }}>
        <Label>Welcome</Label>
        <h1 className="v-display-2" style={{ marginTop: 8 }}>
          Sign in to Sayo
        </h1>
      </section>
    </main>
  );
}
