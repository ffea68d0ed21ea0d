// The onboarding's error texts and its step order.
import { containsAny, errorText, type ErrorRule } from "../../hooks/errorText";
import { SERVICE_DOMAIN } from "../../sites";

const CANNOT_REACH = `Cannot reach ${SERVICE_DOMAIN}. Check your connection and try again.`;

const SIGN_IN_ERRORS: readonly ErrorRule[] = [
  {
    test: containsAny("credentials do not match"),
    text: "That email and password do not match. Try again, or create an account.",
  },
  { test: containsAny("network"), text: CANNOT_REACH },
];

const TWO_FACTOR_ERRORS: readonly ErrorRule[] = [
  { test: containsAny("invalid", "credentials do not match"), text: "That code did not match. Try again." },
  { test: containsAny("expired"), text: "That challenge expired. Go back and sign in again." },
  { test: containsAny("network"), text: CANNOT_REACH },
  ...SIGN_IN_ERRORS,
];

// `secret` is what the user typed (the password, the code); it never shows inside an error.
export function signInErrorText(error: unknown, secret = ""): string {
  return errorText(error, SIGN_IN_ERRORS, [secret]);
}

export function twoFactorErrorText(error: unknown, secret = ""): string {
  return errorText(error, TWO_FACTOR_ERRORS, [secret]);
}

export type Step = "welcome" | "login" | "signup" | "permissions" | "hotkey";

export type StepEvent = "get-started" | "signed-in" | "create-account" | "sign-in-instead" | "autostart-saved" | "hotkey-saved";

export const STEP_CAPTIONS: Record<Step, string> = {
  welcome: "Welcome",
  login: "Sign in",
  signup: "Create account",
  permissions: "Permissions",
  hotkey: "Hotkey",
};

const TRANSITIONS: Record<Step, Partial<Record<StepEvent, Step | "done">>> = {
  welcome: { "get-started": "login" },
  login: { "signed-in": "permissions", "create-account": "signup" },
  signup: { "signed-in": "permissions", "sign-in-instead": "login" },
  permissions: { "autostart-saved": "hotkey" },
  hotkey: { "hotkey-saved": "done" },
};

// The step after `event`; "done" ends the onboarding; an event a step does not have changes nothing.
export function nextStep(step: Step, event: StepEvent): Step | "done" {
  return TRANSITIONS[step][event] ?? step;
}
