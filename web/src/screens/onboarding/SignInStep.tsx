// Sign-in by e-mail and password, with the two-factor form when the service asks for one, and
// the browser sign-in with Google beside it.
import { useState, type FormEvent } from "react";
import { Button, ErrorText, Field, TextInput } from "../../ui/brand";
import { login } from "../../ipc";
import { SERVICE_DOMAIN } from "../../sites";
import { BrowserWaitPanel, GoogleButton, OrDivider, useBrowserSignIn } from "../../signin/TermsManager";
import type { Account } from "../../types";
import { signInErrorText } from "./texts";
import TwoFactorStep, { type PendingChallenge } from "./TwoFactorStep";

export interface SignInStepProps {
  onDone: (account: Account) => void;
  onCreateAccount: () => void;
}

export default function SignInStep({ onDone, onCreateAccount }: SignInStepProps) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [pending, setPending] = useState<PendingChallenge | null>(null);
  const browser = useBrowserSignIn(onDone);
  const busy = submitting || browser.busy;

  if (pending) return <TwoFactorStep pending={pending} onDone={onDone} onCancel={() => setPending(null)} />;
  if (browser.stage === "in_browser") {
    return (
      <div style={{ maxWidth: 440 }}>
        <BrowserWaitPanel busy={browser.busy} error={browser.error} onCancel={browser.cancel} />
      </div>
    );
  }

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy || email === "" || password === "") return;
    setSubmitting(true);
    setError(null);
    browser.clearError();
    // Sent as typed: neither field is trimmed.
    login(email, password)
      .then(
        (outcome) => {
          if (outcome.kind === "account") onDone(outcome.account);
          else setPending({ email, challenge: outcome.challenge, methods: outcome.methods ?? [] });
        },
        (rejection) => setError(signInErrorText(rejection, password)),
      )
      .finally(() => setSubmitting(false));
  };

  const invalid = error !== null;
  return (
    <div style={{ maxWidth: 440 }}>
      <form onSubmit={submit}>
        <h1 className="v-display-2" style={{ marginBottom: 8 }}>
          Sign in
        </h1>
        <p className="v-muted" style={{ margin: "0 0 28px" }}>
          Use your {SERVICE_DOMAIN} email and password.
        </p>
        <div style={{ display: "flex", flexDirection: "column", gap: 16 }}>
          <Field label="Email" htmlFor="login-email">
            <TextInput
              id="login-email"
              type="email"
              autoComplete="email"
              required
              autoFocus
              invalid={invalid}
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </Field>
          <Field label="Password" htmlFor="login-password">
            <TextInput
              id="login-password"
              type="password"
              autoComplete="current-password"
              required
              invalid={invalid}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </Field>
          <ErrorText>{error}</ErrorText>
        </div>
        <div style={{ display: "flex", flexWrap: "wrap", gap: 10, marginTop: 24 }}>
          <Button type="submit" disabled={busy || email === "" || password === ""}>
            {submitting ? "Signing in" : "Sign in"}
          </Button>
          <Button variant="ghost" onClick={onCreateAccount} disabled={busy}>
            Create account
          </Button>
        </div>
      </form>
      <OrDivider />
      <GoogleButton onClick={browser.start} disabled={busy} />
      <ErrorText style={{ marginTop: 12 }}>{browser.error}</ErrorText>
    </div>
  );
}
