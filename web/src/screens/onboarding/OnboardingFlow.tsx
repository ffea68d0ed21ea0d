// What a signed-out main window shows: welcome, sign-in (or create account), start at login,
// the record hotkey; then the signed-in account goes to the shell. The flow is made fresh each
// time nobody is signed in, so it always starts at the welcome.
import { useState } from "react";
import { Label, palette } from "../../ui/brand";
import SayoMark from "../../ui/SayoMark";
import { SERVICE_DOMAIN } from "../../sites";
import { SignUpForm } from "../../signin/TermsManager";
import type { Account } from "../../types";
import { HotkeyStep, PermissionsStep } from "./SetupSteps";
import SignInStep from "./SignInStep";
import { nextStep, STEP_CAPTIONS, type Step, type StepEvent } from "./texts";
import WelcomeStep from "./WelcomeStep";

export interface OnboardingFlowProps {
  onComplete: (account: Account) => void;
}

export default function OnboardingFlow({ onComplete }: OnboardingFlowProps) {
  const [step, setStep] = useState<Step>("welcome");
  const [account, setAccount] = useState<Account | null>(null);

  const go = (event: StepEvent) => {
    const next = nextStep(step, event);
    if (next !== "done") setStep(next);
    else if (account) onComplete(account);
  };
  const signedIn = (signed: Account) => {
    setAccount(signed);
    go("signed-in");
  };

  let view;
  switch (step) {
    case "welcome":
      view = <WelcomeStep onNext={() => go("get-started")} />;
      break;
    case "login":
      view = <SignInStep onDone={signedIn} onCreateAccount={() => go("create-account")} />;
      break;
    case "signup":
      view = <SignUpForm variant="desktop" onComplete={signedIn} onSwitchToLogin={() => go("sign-in-instead")} />;
      break;
    case "permissions":
      view = <PermissionsStep onNext={() => go("autostart-saved")} />;
      break;
    case "hotkey":
      view = <HotkeyStep onDone={() => go("hotkey-saved")} />;
      break;
  }

  return (
    <main className="v-screen v-enter" data-screen="onboarding">
      <header
        style={{
          display: "flex",
          alignItems: "center",
          justifyContent: "space-between",
          gap: 16,
          paddingBottom: 20,
          borderBottom: "1px solid var(--rule)",
        }}
      >
        <SayoMark size={36} color={palette.ink} />
        <Label>{STEP_CAPTIONS[step]}</Label>
      </header>
      <div key={step} style={{ flex: 1, padding: "40px 0" }}>
        {view}
      </div>
      <footer style={{ borderTop: "1px solid var(--rule)", paddingTop: 16 }}>
        <Label>{SERVICE_DOMAIN}</Label>
      </footer>
    </main>
  );
}
