// Root of the main window: holds the account as the page knows it, picks the view from it, shows
// the window when nobody is signed in, and turns engine outputs into toasts. The window only hides
// when closed, so this page and its listeners live as long as the application.
import { useCallback, useEffect, useState } from "react";
import { Label } from "../../ui/brand";
import { useLatestReply } from "../../hooks/latestReply";
import { useEvent } from "../../hooks/useEvent";
import { getCurrentWindow } from "../../host/webviewWindow";
import { getAccount, logout, refreshTerms, showToast } from "../../ipc";
import HomeScreen from "../../screens/home/HomeScreen";
import OnboardingFlow from "../../screens/onboarding/OnboardingFlow";
import SettingsScreen from "../../screens/settings/SettingsScreen";
import { DeactivatedScreen, FinishSetupScreen } from "../../screens/StatusScreen";
import TermsScreen from "../../screens/terms/TermsScreen";
import { errorToastBody, errorToastTitle, transcriptionToastBody, withKeptSentence } from "./shellTexts";
import type { Account, StateOutput, ToastLevel } from "../../types";

// undefined: not yet known; null: nobody signed in.
export type AccountState = Account | null | undefined;
type Screen = "home" | "settings" | "terms";

// Toasts go out one after another, so that each replaces the one before it in the order they
// were asked for (a transcript that could not be typed is followed by its typing error). With
// none on its way, a toast is asked for at once.
let toastQueue: Promise<void> | null = null;

// Never rejects: a toast that cannot be shown leaves only a console warning. Without a duration the
// native default for the level applies. A toast with `retryId` offers "Try again" for that kept
// recording.
export function queueToast(
  title: string,
  body: string,
  level: ToastLevel = "info",
  durationMs?: number,
  retryId?: string,
): Promise<void> {
  const send = async () => {
    try {
      await showToast(level, title, body, durationMs, retryId);
    } catch (error) {
      console.warn("toast failed", error);
    }
  };
  const shown = toastQueue ? toastQueue.then(send) : send();
  toastQueue = shown;
  void shown.then(() => {
    if (toastQueue === shown) toastQueue = null;
  });
  return shown;
}

// A toast offering "Try again" stays long enough to be read and reached.
export const RETRY_TOAST_MS = 12000;

export function patchAccountFromTranscription(
  account: Account,
  output: { balance_cents: number; remaining_free_seconds: number },
): Account {
  return {
    ...account,
    plan: { ...account.plan, credit_balance_cents: output.balance_cents },
    usage: { ...account.usage, remaining_free_seconds: output.remaining_free_seconds },
  };
}

export default function App() {
  const [account, setAccount] = useState<AccountState>(undefined);
  const [screen, setScreen] = useState<Screen>("home");
  const [termsReturn, setTermsReturn] = useState<"home" | "settings">("home");

  const handleOutput = useCallback((output: StateOutput) => {
    if (!output || typeof output !== "object") return;
    if (output.event === "error") {
      const reason = typeof output.reason === "string" ? output.reason : undefined;
      const kind = String(output.kind);
      const kept = typeof output.kept_session_id === "string" ? output.kept_session_id : undefined;
      const body = errorToastBody(kind, reason, String(output.message ?? ""));
      void queueToast(
        errorToastTitle(kind, reason),
        kept ? withKeptSentence(body) : body,
        "error",
        kept ? RETRY_TOAST_MS : undefined,
        kept,
      );
    } else if (output.event === "transcription_done") {
      setAccount((held) => (held ? patchAccountFromTranscription(held, output) : held));
      void queueToast(
        "Transcription ready",
        transcriptionToastBody(output.seconds, output.tier, output.remaining_free_seconds, output.balance_cents),
        "success",
      );
      refreshTerms().catch(() => {});
    }
  }, []);

  // Whichever of the answer and the events arrives last decides the account.
  const latest = useLatestReply();
  useEffect(() => {
    latest.track(getAccount(), (answer) => setAccount(answer ?? null));
  }, [latest]);
  // While the onboarding runs, an announced sign-in waits: the onboarding hands its account over
  // once its start-at-login and hotkey steps are done.
  useEvent("account-updated", (next) => setAccount((held) => (held === null && next ? held : (next ?? null))));
  useEvent("state-output", handleOutput);

  useEffect(() => {
    if (account !== null) return;
    const win = getCurrentWindow();
    win.show().catch(() => {});
    win.setFocus().catch(() => {});
  }, [account]);

  const signOut = () => {
    logout().then(
      () => setAccount(null),
      () => {},
    );
  };

  const openTerms = (from: "home" | "settings") => {
    setTermsReturn(from);
    setScreen("terms");
  };

  if (account === undefined) {
    return (
      <main className="v-screen" style={{ justifyContent: "center" }}>
        <Label>Loading your account</Label>
      </main>
    );
  }
  if (account === null) return <OnboardingFlow onComplete={setAccount} />;
  if (!account.team || !account.membership) return <FinishSetupScreen onSignOut={signOut} />;
  if (account.membership.status === "deactivated") {
    return <DeactivatedScreen onSignOut={signOut} teamName={String(account.team.name ?? "")} />;
  }
  if (screen === "terms") return <TermsScreen onBack={() => setScreen(termsReturn)} />;
  if (screen === "settings") {
    return (
      <SettingsScreen
        account={account}
        onAccountChange={setAccount}
        onBack={() => setScreen("home")}
        onOpenTerms={() => openTerms("settings")}
      />
    );
  }
  return (
    <HomeScreen
      account={account}
      onAccountChange={setAccount}
      onOpenSettings={() => setScreen("settings")}
      onOpenTerms={() => openTerms("home")}
    />
  );
}
