// The settings screen's texts made from records: the two usage summaries, a device's option text,
// the Dictionary tab's rows and the remembered tab.
import { readStored } from "../../storage";
import type { Account, InputDeviceInfo, ProjectView, TermsView } from "../../types";
import { dollars, minutes } from "../usage";

export const TABS = [
  { id: "account", label: "Account" },
  { id: "hotkey", label: "Hotkey" },
  { id: "microphone", label: "Microphone" },
  { id: "dictionary", label: "Dictionary" },
  { id: "advanced", label: "Advanced" },
] as const;

export type TabId = (typeof TABS)[number]["id"];

export function isTabId(value: unknown): value is TabId {
  return TABS.some((tab) => tab.id === value);
}

// The stored tab when it is one of the five; account otherwise (also with no storage at all).
export function storedTab(stored: string | null): TabId {
  return isTabId(stored) ? stored : "account";
}

export function initialTab(key: string): TabId {
  return storedTab(readStored(key));
}

const atLeastZero = (n: number) => Math.max(0, n);
const isAccess = (account: Account) => account.membership?.role === "access";
const cap = (account: Account) => account.usage.member_monthly_limit_seconds ?? null;
const memberUsed = (account: Account) => account.usage.member_seconds_used_this_month ?? 0;

// The header's line.
export function shortUsageSummary(account: Account): string {
  const usage = account.usage;
  if (isAccess(account)) {
    const limit = cap(account);
    if (limit === null) return `${minutes(memberUsed(account))} min this month`;
    const remaining = usage.member_remaining_seconds ?? limit - memberUsed(account);
    return `${atLeastZero(minutes(remaining))} min remaining`;
  }
  if (account.plan.on_pro) return "Pro · unlimited";
  const free = atLeastZero(minutes(usage.remaining_free_seconds));
  const cents = account.plan.credit_balance_cents;
  return cents > 0 ? `${free} free min · then $${dollars(cents)} credit` : `Free · ${free} min this month`;
}

// The Account tab's "Usage" row.
export function longUsageSummary(account: Account): string {
  const usage = account.usage;
  if (isAccess(account)) {
    const limit = cap(account);
    const used = minutes(memberUsed(account));
    if (limit === null) return `${used} min this month`;
    return `${used} / ${Math.max(1, minutes(limit))} min this month`;
  }
  if (account.plan.on_pro) return "Pro plan — unlimited";
  const used = minutes(usage.free_seconds_used_this_month);
  const allowance = minutes(usage.free_seconds_allowance);
  const cents = account.plan.credit_balance_cents;
  return cents > 0
    ? `${used} / ${allowance} free min used · $${dollars(cents)} credit`
    : `Free — ${used} / ${allowance} minutes used this month`;
}

// "{name} — {rate} kHz, {channels} channel(s)", then " (default)"; the rate in its shortest
// decimal form (48, 44.1).
export function deviceLabel(device: InputDeviceInfo): string {
  const rate = String(device.default_sample_rate / 1000);
  const channels = `${device.channels} channel${device.channels === 1 ? "" : "s"}`;
  return `${device.name} — ${rate} kHz, ${channels}${device.is_default ? " (default)" : ""}`;
}

export function termsSummary(view: TermsView | null): string {
  return view ? `${view.count} / ${view.limit}` : "Loading";
}

export function projectSummary(view: ProjectView | null): string {
  if (!view) return "Loading";
  if (!view.enabled) return "Scan off";
  if (view.project) {
    const n = view.project.terms.length;
    return `${n} ${n === 1 ? "term" : "terms"} from ${view.project.root}`;
  }
  if (view.project_dir !== null && view.project_dir !== undefined) return view.project_dir;
  return "No folder chosen";
}
