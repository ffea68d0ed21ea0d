// This month's usage by plan, and a member's use against the cap the team owner set.
import type { ReactNode } from "react";
import { Badge, Label, LinkButton, Panel, Progress, Stat } from "../../ui/brand";
import { openUrl, refreshAccount } from "../../ipc";
import { SERVICE_ORIGIN } from "../../sites";
import type { Account } from "../../types";
import {
  canManageBilling,
  capFigures,
  creditHours,
  dollars,
  minutes,
  percentUsed,
  toneOf,
  type CapFigures,
} from "../usage";

export interface UsagePanelProps {
  account: Account;
  onAccountChange: (account: Account | null) => void;
}

const CLOSE_TO_CAP = "You are close to your monthly cap. Ask your team owner to raise it.";

function StatRow({ stat, badge }: { stat: ReactNode; badge?: ReactNode }) {
  return (
    <div style={{ display: "flex", flexWrap: "wrap", alignItems: "flex-start", justifyContent: "space-between", gap: 16 }}>
      {stat}
      {badge}
    </div>
  );
}

const muted = { margin: "12px 0 0" };

function ProUsage({ account }: { account: Account }) {
  const renews = account.plan.pro_renews_at;
  let date = "";
  if (renews) {
    const parsed = new Date(renews);
    date = Number.isNaN(parsed.getTime()) ? String(renews) : parsed.toLocaleDateString();
  }
  return (
    <>
      <StatRow stat={<Stat value="Unlimited" label="Team plan" />} badge={<Badge tone="ok">Pro</Badge>} />
      <p className="v-muted v-small" style={muted}>
        No caps on this team.{date && ` Renews ${date}.`}
      </p>
    </>
  );
}

function PayAsYouGoUsage({ account }: { account: Account }) {
  const usage = account.usage;
  const percent = percentUsed(usage.free_seconds_used_this_month, usage.free_seconds_allowance);
  const remaining = Math.max(0, minutes(usage.remaining_free_seconds));
  const allowance = Math.max(1, minutes(usage.free_seconds_allowance));
  const cents = account.plan.credit_balance_cents;
  return (
    <>
      <StatRow
        stat={<Stat value={`${remaining} / ${allowance}`} unit="free min" label="Free minutes remaining" tone={toneOf(percent)} />}
        badge={<Badge tone="active">Pay as you go</Badge>}
      />
      <Progress
        pct={percent}
        ariaLabel="Free minutes used"
        label={`$${dollars(cents)} team credit after that`}
        style={{ marginTop: 16 }}
      />
      <p className="v-muted v-small" style={muted}>
        That is roughly {creditHours(cents)} hours at $0.10 an hour.
        {!canManageBilling(account) && " Your team owner manages the balance."}
      </p>
    </>
  );
}

function FreeUsage({ account }: { account: Account }) {
  const usage = account.usage;
  const percent = percentUsed(usage.free_seconds_used_this_month, usage.free_seconds_allowance);
  const used = minutes(usage.free_seconds_used_this_month);
  const allowance = Math.max(1, minutes(usage.free_seconds_allowance));
  const remaining = Math.max(0, minutes(usage.remaining_free_seconds));
  return (
    <>
      <StatRow
        stat={<Stat value={`${used} / ${allowance}`} unit="min" label="Free minutes used" tone={toneOf(percent)} />}
        badge={<Badge>Free</Badge>}
      />
      <Progress pct={percent} ariaLabel="Free minutes used" label={`${remaining} min remaining`} style={{ marginTop: 16 }} />
      {canManageBilling(account) && (
        <p className="v-small" style={muted}>
          <LinkButton onClick={() => openUrl(`${SERVICE_ORIGIN}/billing`).catch(() => {})}>Upgrade to Pro</LinkButton> for
          unlimited dictation.
        </p>
      )}
    </>
  );
}

function closeToCap(account: Account, figures: CapFigures): boolean {
  return figures.percent >= 80 && account.membership?.can_manage_team !== true;
}

function CloseToCapLine() {
  return (
    <p className="v-small" style={{ ...muted, color: "var(--warn)" }}>
      {CLOSE_TO_CAP}
    </p>
  );
}

function MemberUsage({ account }: { account: Account }) {
  const figures = capFigures(account);
  const usedMinutes = minutes(account.usage.member_seconds_used_this_month ?? 0);
  if (!figures) {
    return (
      <>
        <Stat value={usedMinutes} unit="min" label="Used this month" />
        <p className="v-muted v-small" style={muted}>
          Your team owner has not set a per-member cap.
        </p>
      </>
    );
  }
  return (
    <>
      <Stat
        value={`${usedMinutes} / ${Math.max(1, minutes(figures.cap))}`}
        unit="min"
        label="Used against your cap"
        tone={toneOf(figures.percent)}
      />
      <Progress
        pct={figures.percent}
        ariaLabel="Monthly cap used"
        label={`${figures.remainingMinutes} min remaining`}
        style={{ marginTop: 16 }}
      />
      {closeToCap(account, figures) && <CloseToCapLine />}
    </>
  );
}

function MemberCapStrip({ account }: { account: Account }) {
  const figures = capFigures(account);
  if (!figures || figures.cap <= 0) return null;
  const warn = figures.percent >= 80;
  return (
    <div style={{ borderTop: "1px solid var(--rule)", marginTop: 20, paddingTop: 16 }}>
      <div style={{ display: "flex", alignItems: "baseline", justifyContent: "space-between", gap: 16 }}>
        <Label>Your cap</Label>
        <span className="v-num" style={{ color: warn ? "var(--warn)" : "var(--ink-2)" }}>
          {minutes(figures.used)} / {Math.max(1, minutes(figures.cap))} min
        </span>
      </div>
      <Progress
        pct={figures.percent}
        ariaLabel="Your monthly cap used"
        label={`${figures.remainingMinutes} min remaining`}
        style={{ marginTop: 10 }}
      />
      {closeToCap(account, figures) && <CloseToCapLine />}
    </div>
  );
}

function PlanUsage({ account }: { account: Account }) {
  if (account.plan.on_pro) return <ProUsage account={account} />;
  if (account.plan.credit_balance_cents > 0) return <PayAsYouGoUsage account={account} />;
  return <FreeUsage account={account} />;
}

export default function UsagePanel({ account, onAccountChange }: UsagePanelProps) {
  const role = account.membership?.role;
  const access = role === "access";
  const refresh = () => {
    refreshAccount().then(onAccountChange, () => {});
  };
  return (
    <Panel style={{ marginTop: "auto" }} aria-label="Usage">
      <div style={{ display: "flex", alignItems: "baseline", justifyContent: "space-between", gap: 16, marginBottom: 16 }}>
        <Label>{access ? "Your usage this month" : "This month"}</Label>
        <LinkButton onClick={refresh}>Refresh</LinkButton>
      </div>
      {!access && <PlanUsage account={account} />}
      {account.membership && (access ? <MemberUsage account={account} /> : <MemberCapStrip account={account} />)}
    </Panel>
  );
}
