// The texts the main page builds from engine outputs for its toasts.
import { SITE_DOMAIN } from "../../sites";

export function errorToastTitle(kind: string, reason: string | undefined): string {
  if (kind === "quota") {
    if (reason === "role_cannot_transcribe" || reason === "member_deactivated") return "Team access";
    if (reason === "member_limit_reached") return "Monthly cap reached";
    if (reason === "no_team") return "Finish setup on the web";
    return "Plan limit reached";
  }
  switch (kind) {
    case "auth":
      return "Signed out";
    case "network":
      return "Network problem";
    case "permission":
      return "Permission needed";
    case "server":
      return "Server problem";
    case "audio":
      return "Audio problem";
    case "injector":
      return "Could not type";
    case "client":
      return "Recording skipped";
    default:
      return "Sayo";
  }
}

// The first day of the next calendar month in local time, month in full and day as a number.
export function resetDate(now: Date, locale?: string): string {
  const first = new Date(now.getFullYear(), now.getMonth() + 1, 1);
  return first.toLocaleDateString(locale, { month: "long", day: "numeric" });
}

// What the native error says once a failed recording was kept; the page's own wording of an error
// (the quota reasons below) gets it too.
export const KEPT_SENTENCE = "The recording is kept, so you can try again.";

export function withKeptSentence(body: string): string {
  if (body.includes(KEPT_SENTENCE)) return body;
  return body === "" ? KEPT_SENTENCE : `${body} ${KEPT_SENTENCE}`;
}

export function errorToastBody(
  kind: string,
  reason: string | undefined,
  message: string,
  now: Date = new Date(),
  locale?: string,
): string {
  if (kind !== "quota") return message;
  switch (reason) {
    case "role_cannot_transcribe":
      return "Your team role is billing-only. Ask your team owner for the access role.";
    case "member_deactivated":
      return "Your team access is deactivated. Contact your team owner.";
    case "member_limit_reached":
      return `You have reached your monthly transcription cap. It resets ${resetDate(now, locale)}, or your owner can raise it.`;
    case "no_team":
      return `Your account is not attached to a team. Sign in at ${SITE_DOMAIN} to finish setup.`;
    default:
      return message;
  }
}

// Whole free minutes left, never below 0.
export function freeMinutes(remainingFreeSeconds: number): number {
  return Math.max(0, Math.floor(remainingFreeSeconds / 60));
}

export function planLine(tier: string, remainingFreeSeconds: number, balanceCents: number): string {
  if (tier === "pro") return "Pro plan, unlimited.";
  const minutes = freeMinutes(remainingFreeSeconds);
  if (tier === "payg") return `${minutes} free min left, then $${(balanceCents / 100).toFixed(2)} credit.`;
  return `Free plan, ${minutes} min remaining this month.`;
}

export function transcriptionToastBody(seconds: number, tier: string, remaining: number, balanceCents: number): string {
  return `${seconds}s captured. ${planLine(tier, remaining, balanceCents)}`;
}
