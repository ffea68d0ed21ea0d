// The two status screens of a signed-in account that cannot dictate yet: no team or membership,
// or a deactivated membership. Both share one layout.
import type { ReactNode } from "react";
import { Button, Label, LinkButton, palette } from "../ui/brand";
import SayoMark from "../ui/SayoMark";
import { openUrl } from "../ipc";
import { SITE_DOMAIN, SITE_ORIGIN } from "../sites";

interface StatusScreenProps {
  caption: string;
  heading: string;
  body: ReactNode;
  actions: ReactNode;
}

export function StatusScreen({ caption, heading, body, actions }: StatusScreenProps) {
  return (
    <main className="v-screen v-enter">
      <header
        style={{
          display: "flex",
          alignItems: "center",
          gap: 12,
          paddingBottom: 20,
          borderBottom: "1px solid var(--rule)",
        }}
      >
        <SayoMark size={32} color={palette.ink} />
        <Label>{caption}</Label>
      </header>
      <section style={{ padding: "40px 0", maxWidth: "60ch" }}>
        <h1 className="v-display-2" style={{ marginBottom: 20 }}>
          {heading}
        </h1>
        {body}
        <div style={{ display: "flex", flexWrap: "wrap", gap: 10, marginTop: 28 }}>{actions}</div>
      </section>
    </main>
  );
}

// The opener refuses nothing here in practice; a refusal is not shown.
const openSite = () => {
  openUrl(SITE_ORIGIN).catch(() => {});
};

export interface SignOutProps {
  onSignOut: () => void;
}

export function FinishSetupScreen({ onSignOut }: SignOutProps) {
  return (
    <StatusScreen
      caption="Setup"
      heading="Finish setup on the web"
      body={
        <>
          <p style={{ margin: 0 }}>
            Your account is not attached to a team yet. Sign in at <LinkButton onClick={openSite}>{SITE_DOMAIN}</LinkButton>{" "}
            to finish setup, then open Sayo again.
          </p>
          <p className="v-muted v-small" style={{ margin: "16px 0 0" }}>
            This is unusual. If it continues after you sign in on the web, contact support.
          </p>
        </>
      }
      actions={
        <>
          <Button variant="primary" onClick={openSite}>
            Open {SITE_DOMAIN}
          </Button>
          <Button variant="ghost" onClick={onSignOut}>
            Sign out
          </Button>
        </>
      }
    />
  );
}

export interface DeactivatedScreenProps extends SignOutProps {
  teamName: string;
}

export function DeactivatedScreen({ onSignOut, teamName }: DeactivatedScreenProps) {
  return (
    <StatusScreen
      caption="Team access"
      heading="Your access is deactivated"
      body={
        <>
          <p style={{ margin: 0 }}>
            Your team owner has deactivated your access to <span className="v-mono">{teamName}</span>. You cannot
            transcribe until they turn it back on.
          </p>
          <p className="v-muted v-small" style={{ margin: "16px 0 0" }}>
            Contact your team owner, or sign out and use a different account.
          </p>
        </>
      }
      actions={
        <Button variant="ghost" onClick={onSignOut}>
          Sign out
        </Button>
      }
    />
  );
}
