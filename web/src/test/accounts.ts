// An account as the native side answers it, for component tests: a member of a team on the free
// plan, with any part replaced (null removes the team or the membership).
import type { Account, Membership, Plan, Usage, User } from "../types";

export interface AccountParts {
  user?: User;
  team?: Account["team"];
  membership?: Partial<Membership> | null;
  plan?: Partial<Plan>;
  usage?: Partial<Usage>;
}

export function testAccount(parts: AccountParts = {}): Account {
  return {
    user: parts.user ?? { name: "Ada Lovelace", email: "ada@example.com" },
    team: parts.team === undefined ? { name: "Analytical Engines" } : parts.team,
    membership:
      parts.membership === null
        ? null
        : { role: "member", status: "active", can_manage_billing: true, can_manage_team: false, ...parts.membership },
    plan: { tier: "free", on_pro: false, pro_renews_at: null, credit_balance_cents: 0, ...parts.plan },
    usage: {
      free_seconds_used_this_month: 120,
      free_seconds_allowance: 1800,
      remaining_free_seconds: 1680,
      member_monthly_limit_seconds: null,
      member_seconds_used_this_month: 0,
      member_remaining_seconds: null,
      ...parts.usage,
    },
  };
}
