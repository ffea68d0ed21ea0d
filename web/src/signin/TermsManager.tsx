// The sign-in kit of the onboarding: the browser sign-in with Google (the code comes back through
// the sayo:// link), its waiting panel and button, and the create-account form.
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { errorText, type ErrorRule } from "../hooks/errorText";
import { useEvent } from "../hooks/useEvent";
import { useFocusOnMount } from "../hooks/useFocusOnMount";
import { oauthExchange, oauthStart, openUrl, peekPendingOauthCode, register } from "../ipc";
import { SERVICE_ORIGIN } from "../sites";
import type { Account } from "../types";
import { Button, ErrorText, Field, Label, LinkButton, TextInput } from "../ui/brand";

// ---- texts ----

const EXPIRED_LINK = "That sign-in link has expired. Please tap Continue with Google again.";

const EXCHANGE_ERRORS: readonly ErrorRule[] = [
  { test: (lower) => lower.includes("expired") || lower.includes("invalid") || /not.found/.test(lower), text: EXPIRED_LINK },
];

export function exchangeErrorText(error: unknown, code = ""): string {
  return errorText(error, EXCHANGE_ERRORS, [code]);
}

export function providerErrorText(value: string): string {
  switch (value) {
    case "denied":
    case "access_denied":
      return "You cancelled Google sign-in. No account changes were made.";
    case "expired":
    case "flow_expired":
      return "That sign-in attempt expired. Please tap Continue with Google again.";
    case "email_unverified":
      return "Your email isn't verified yet. Sign in with your password first to finish setup.";
    default:
      return `Sign-in failed: ${value}. Please try again.`;
  }
}

// "email" then "taken", with at most one underscore or space between, in any letter case.
export function isEmailTaken(error: unknown): boolean {
  return /email[_ ]?taken/i.test(String(error));
}

// ---- browser sign-in ----

export type BrowserStage = "idle" | "in_browser";

export interface BrowserSignIn {
  start(): void;
  cancel(): void;
  clearError(): void;
  stage: BrowserStage;
  busy: boolean;
  error: string | null;
}

// Codes this page has already turned into a sign-in. The native side keeps an announced code
// until a peek takes it, so a later sign-in form would otherwise spend it again and show the
// service's refusal for a sign-in that worked.
const spentCodes = new Set<string>();

// The sign-in with Google. The code reaches the page by the "oauth-callback" event, by the first
// peek when the owner shows (a code that came while no sign-in form was shown) and by polling
// while the browser is open; one exchange runs at a time.
export function useBrowserSignIn(onDone: (account: Account) => void): BrowserSignIn {
  const [stage, setStage] = useState<BrowserStage>("idle");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const exchanging = useRef(false);
  const disposed = useRef(false);
  const latestDone = useRef(onDone);
  latestDone.current = onDone;

  const exchange = useCallback((code: string) => {
    if (exchanging.current || disposed.current || spentCodes.has(code)) return;
    exchanging.current = true;
    setBusy(true);
    setError(null);
    oauthExchange(code)
      .then(
        (account) => {
          spentCodes.add(code);
          latestDone.current(account);
        },
        (rejection) => {
          setStage("idle");
          setError(exchangeErrorText(rejection, code));
        },
      )
      .finally(() => {
        exchanging.current = false;
        setBusy(false);
      });
  }, []);

  const peek = useCallback(() => {
    peekPendingOauthCode().then(
      (code) => {
        if (typeof code === "string" && code !== "") exchange(code);
      },
      () => {},
    );
  }, [exchange]);

  useEvent("oauth-callback", (code) => {
    if (typeof code === "string") exchange(code);
  });
  useEvent("oauth-error", (value) => {
    if (disposed.current) return;
    setStage("idle");
    setError(providerErrorText(String(value)));
    setBusy(false);
  });

  useEffect(() => {
    disposed.current = false;
    peek();
    return () => {
      disposed.current = true;
    };
  }, [peek]);

  useEffect(() => {
    if (stage !== "in_browser") return;
    const timer = setInterval(peek, 1000);
    return () => clearInterval(timer);
  }, [stage, peek]);

  const start = useCallback(async () => {
    setError(null);
    setBusy(true);
    try {
      const answer = await oauthStart("google");
      setStage("in_browser");
      await openUrl(answer.authorization_url);
    } catch (rejection) {
      setStage("idle");
      setError(String(rejection));
    } finally {
      setBusy(false);
    }
  }, []);

  const cancel = useCallback(() => {
    setStage("idle");
    setBusy(false);
  }, []);

  const clearError = useCallback(() => setError(null), []);

  return { start: () => void start(), cancel, clearError, stage, busy, error };
}

export interface BrowserWaitPanelProps {
  busy: boolean;
  error: string | null;
  onCancel: () => void;
}

export function BrowserWaitPanel({ busy, error, onCancel }: BrowserWaitPanelProps) {
  const heading = useFocusOnMount<HTMLDivElement>();
  return (
    <section style={{ maxWidth: "60ch" }}>
      <div ref={heading} tabIndex={-1} className="v-label">
        Continue in your browser
      </div>
      <p style={{ margin: "12px 0 16px" }}>
        Google sign-in is open in your browser. Finish there and Sayo picks you up automatically.
      </p>
      {busy && (
        <p className="v-muted v-small" aria-live="polite" style={{ margin: "0 0 16px" }}>
          Waiting for the browser.
        </p>
      )}
      <ErrorText>{error}</ErrorText>
      <div style={{ marginTop: 16 }}>
        <Button variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </section>
  );
}

export function OrDivider({ children = "or" }: { children?: ReactNode }) {
  const line = { flex: 1, height: 1, background: "var(--rule)" };
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 12, margin: "24px 0" }}>
      <div style={line} />
      <Label>{children}</Label>
      <div style={line} />
    </div>
  );
}

export function GoogleMark() {
  return (
    <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true" focusable="false">
      <path
        fill="#4285F4"
        d="M17.64 9.2c0-.64-.06-1.25-.16-1.84H9v3.48h4.84a4.14 4.14 0 0 1-1.8 2.72v2.26h2.92c1.7-1.57 2.68-3.88 2.68-6.62z"
      />
      <path
        fill="#34A853"
        d="M9 18c2.43 0 4.47-.8 5.96-2.18l-2.92-2.26c-.8.54-1.84.86-3.04.86-2.34 0-4.32-1.58-5.03-3.7H.96v2.33A9 9 0 0 0 9 18z"
      />
      <path fill="#FBBC05" d="M3.97 10.72A5.41 5.41 0 0 1 3.68 9c0-.6.1-1.18.29-1.72V4.95H.96A9 9 0 0 0 0 9c0 1.45.35 2.83.96 4.05l3.01-2.33z" />
      <path
        fill="#EA4335"
        d="M9 3.58c1.32 0 2.5.45 3.44 1.35l2.58-2.58A8.64 8.64 0 0 0 9 0 9 9 0 0 0 .96 4.95l3.01 2.33C4.68 5.16 6.66 3.58 9 3.58z"
      />
    </svg>
  );
}

export function GoogleButton({ onClick, disabled }: { onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" className="v-btn v-btn--ghost v-btn--google" onClick={onClick} disabled={disabled}>
      <GoogleMark /> Continue with Google
    </button>
  );
}

// ---- create account ----

const openServicePage = (path: string) => () => {
  openUrl(`${SERVICE_ORIGIN}${path}`).catch(() => {});
};

export interface SignUpFormProps {
  onComplete: (account: Account) => void;
  onSwitchToLogin: () => void;
  variant: "desktop" | "mobile";
}

export function SignUpForm({ onComplete, onSwitchToLogin, variant }: SignUpFormProps) {
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [emailTaken, setEmailTaken] = useState(false);
  const browser = useBrowserSignIn(onComplete);
  const busy = submitting || browser.busy;
  const width = variant === "desktop" ? { maxWidth: 440 } : undefined;

  if (browser.stage === "in_browser") {
    return (
      <div style={width}>
        <BrowserWaitPanel busy={browser.busy} error={browser.error} onCancel={browser.cancel} />
      </div>
    );
  }

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setError(null);
    setEmailTaken(false);
    setSubmitting(true);
    register(email.trim(), password, name.trim())
      .then(onComplete, (rejection) => {
        if (isEmailTaken(rejection)) setEmailTaken(true);
        else setError(errorText(rejection, [], [password]));
      })
      .finally(() => setSubmitting(false));
  };

  return (
    <div style={width}>
      <h1 className="v-display-2" style={{ marginBottom: 8 }}>
        Create account
      </h1>
      <p className="v-muted" style={{ margin: "0 0 28px" }}>
        One account works on every device you dictate from.
      </p>
      <form onSubmit={submit} style={{ display: "flex", flexDirection: "column", gap: 16 }}>
        <Field label="Name" htmlFor="signup-name">
          <TextInput
            id="signup-name"
            type="text"
            autoComplete="name"
            required
            autoFocus
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </Field>
        <Field
          label="Email"
          htmlFor="signup-email"
          error={
            emailTaken && (
              <>
                That email is already registered. <LinkButton onClick={onSwitchToLogin}>Sign in instead</LinkButton>
              </>
            )
          }
        >
          <TextInput
            id="signup-email"
            type="email"
            autoComplete="email"
            required
            invalid={emailTaken}
            value={email}
            onChange={(e) => {
              setEmail(e.target.value);
              setEmailTaken(false);
            }}
          />
        </Field>
        <Field label="Password" htmlFor="signup-password" help="At least 8 characters.">
          <TextInput
            id="signup-password"
            type={showPassword ? "text" : "password"}
            autoComplete="new-password"
            minLength={8}
            required
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </Field>
        <div>
          <LinkButton onClick={() => setShowPassword((shown) => !shown)}>
            {showPassword ? "Hide password" : "Show password"}
          </LinkButton>
        </div>
        {!emailTaken && <ErrorText>{error}</ErrorText>}
        <ErrorText>{browser.error}</ErrorText>
        <div>
          <Button type="submit" disabled={busy}>
            {submitting ? "Creating account" : "Create account"}
          </Button>
        </div>
      </form>
      <OrDivider />
      <GoogleButton onClick={browser.start} disabled={busy} />
      <p className="v-small" style={{ margin: "20px 0 0" }}>
        Already have an account?{" "}
        <LinkButton onClick={onSwitchToLogin} disabled={busy}>
          Sign in
        </LinkButton>
      </p>
      <p
        className="v-muted v-small"
        style={{ margin: "24px 0 0", paddingTop: 16, borderTop: "1px solid var(--rule)" }}
      >
        By creating an account you agree to the Sayo{" "}
        <LinkButton onClick={openServicePage("/terms")}>terms of service</LinkButton> and{" "}
        <LinkButton onClick={openServicePage("/privacy")}>privacy policy</LinkButton>.
      </p>
    </div>
  );
}
