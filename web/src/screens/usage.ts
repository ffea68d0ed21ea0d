// Account figures shared by the home and settings screens: whole minutes, percentages of a limit
// and the tone they give, and who may do what.
import type { Account, User } from "../types";

// Whole minutes, rounded down.
export function minutes(seconds: number): number {
  return Math.floor((Number(seconds) || 0) / 60);
}

// Used against a limit, in whole per cent, 0 to 100. A limit of 0 or less counts as full as
// soon as anything was used.
export function percentUsed(used: number, limit: number): number {
  if (!(limit > 0)) return used > 0 ? 100 : 0;
  return Math.max(0, Math.min(100, Math.round((used / limit) * 100)));
}

export type Tone = "signal" | "warn" | "ink";

export function toneOf(percent: number): Tone {
  if (percent >= 100) return "signal";
  if (percent >= 80) return "warn";
  return "ink";
}

export function dollars(cents: number): string {
  return (cents / 100).toFixed(2);
}

// One cent buys six minutes.
export function creditHours(cents: number): number {
  return Math.floor((cents * 6) / 60);
}

export function canManageBilling(account: Account): boolean {
  return account.membership?.can_manage_billing ?? true;
}

export function canTranscribe(account: Account): boolean {
  return account.membership?.role !== "billing";
}

// The first word of the name, or the e-mail's part before its first at sign.
export function greeting(user: Partial<User> | undefined): string {
  const name = typeof user?.name === "string" ? user.name.trim() : "";
  if (name !== "") return name.split(/\s+/u)[0];
  const email = typeof user?.email === "string" ? user.email : "";
  return email.split("@")[0];
}

export interface CapFigures {
  used: number; // seconds
  cap: number; // seconds
  percent: number;
  remainingMinutes: number;
}

// A member's use against a per-member cap; a cap of 0 shows 0 %.
export function capFigures(account: Account): CapFigures | null {
  const cap = account.usage.member_monthly_limit_seconds;
  if (cap === null || cap === undefined) return null;
  const used = account.usage.member_seconds_used_this_month ?? 0;
  const remaining = account.usage.member_remaining_seconds ?? cap - used;
  return {
    used,
    cap,
    percent: cap === 0 ? 0 : percentUsed(used, cap),
    remainingMinutes: Math.max(0, minutes(Math.max(0, remaining))),
  };
}
