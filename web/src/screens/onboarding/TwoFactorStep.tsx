// The second factor of a sign-in: an authenticator code or a recovery code. An account whose
// only factors are ones the desktop app cannot take (a security key) finishes on the web.
import { useState, type FormEvent } from "react";
import { Badge, Button, Field, TextInput } from "../../ui/brand";
import { useFocusOnMount } from "../../hooks/useFocusOnMount";
import { openUrl, verifyTwoFactor } from "../../ipc";
import { SITE_DOMAIN, SITE_ORIGIN } from "../../sites";
import type { Account } from "../../types";
import { twoFactorErrorText } from "./texts";

export interface PendingChallenge {
  email: string;
  challenge: string;
  methods: string[];
}

type Method = "totp" | "recovery_code";

const METHOD_NAMES: Record<Method, string> = { totp: "Authenticator", recovery_code: "Recovery code" };

export function supportedMethods(methods: readonly string[]): Method[] {
  return methods.filter((m): m is Method => m === "totp" || m === "recovery_code");
}

export interface TwoFactorStepProps {
  pending: PendingChallenge;
  onDone: (account: Account) => void;
  onCancel: () => void;
}

export default function TwoFactorStep({ pending, onDone, onCancel }: TwoFactorStepProps) {
  const supported = supportedMethods(pending.methods);
  if (pending.methods.length > 0 && supported.length === 0) return <WebOnly onCancel={onCancel} />;
  return <CodeForm pending={pending} supported={supported} onDone={onDone} onCancel={onCancel} />;
}

function WebOnly({ onCancel }: { onCancel: () => void }) {
  const heading = useFocusOnMount<HTMLHeadingElement>();
  return (
    <section style={{ maxWidth: 440 }}>
      <h1 ref={heading} tabIndex={-1} className="v-display-2" style={{ marginBottom: 8 }}>
        Finish signing in on the web
      </h1>
      <p className="v-muted" style={{ margin: "0 0 28px" }}>
        This account has only a security key (WebAuthn) enrolled, which the desktop app does not support yet. Sign in at{" "}
        {SITE_DOMAIN} and Sayo picks up the session the next time you open it.
      </p>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 10 }}>
        <Button onClick={() => openUrl(`${SITE_ORIGIN}/login`).catch(() => {})}>Open {SITE_DOMAIN}</Button>
        <Button variant="ghost" onClick={onCancel}>
          Back
        </Button>
      </div>
    </section>
  );
}

interface CodeFormProps extends TwoFactorStepProps {
  supported: Method[];
}

function CodeForm({ pending, supported, onDone, onCancel }: CodeFormProps) {
  const [method, setMethod] = useState<Method>(supported[0] ?? "totp");
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [verifying, setVerifying] = useState(false);
  const totp = method === "totp";

  const choose = (next: Method) => {
    setMethod(next);
    setCode("");
    setError(null);
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = code.trim();
    if (verifying || trimmed === "") return;
    setVerifying(true);
    setError(null);
    verifyTwoFactor(pending.email, pending.challenge, method, trimmed)
      .then(onDone, (rejection) => setError(twoFactorErrorText(rejection, trimmed)))
      .finally(() => setVerifying(false));
  };

  return (
    <form onSubmit={submit} style={{ maxWidth: 440 }}>
      <h1 className="v-display-2" style={{ marginBottom: 8 }}>
        Two-factor check
      </h1>
      <p className="v-muted" style={{ margin: "0 0 28px" }}>
        {totp ? "Enter the 6-digit code from your authenticator app." : "Enter one of your recovery codes."}
      </p>
      {supported.length > 1 && (
        <div style={{ display: "flex", flexWrap: "wrap", gap: 8, marginBottom: 20 }}>
          {supported.map((m) => (
            <button
              key={m}
              type="button"
              aria-pressed={m === method}
              onClick={() => choose(m)}
              style={{ background: "none", border: 0, padding: 0 }}
            >
              <Badge tone={m === method ? "active" : "neutral"}>{METHOD_NAMES[m]}</Badge>
            </button>
          ))}
        </div>
      )}
      <Field label={totp ? "6-digit code" : "Recovery code"} htmlFor="twofactor-code" error={error}>
        <TextInput
          id="twofactor-code"
          className="v-mono"
          inputMode={totp ? "numeric" : "text"}
          autoComplete="one-time-code"
          maxLength={totp ? 6 : 64}
          required
          autoFocus
          invalid={error !== null}
          value={code}
          onChange={(e) => setCode(e.target.value)}
        />
      </Field>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 10, marginTop: 24 }}>
        <Button type="submit" disabled={verifying || code.trim() === ""}>
          {verifying ? "Verifying" : "Verify"}
        </Button>
        <Button variant="ghost" onClick={onCancel}>
          Back
        </Button>
      </div>
    </form>
  );
}
