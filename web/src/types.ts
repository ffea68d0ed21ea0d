// The JSON records the native side answers and announces, as the pages read them.

export interface User {
  id?: number;
  name: string;
  email: string;
  [key: string]: unknown;
}

export interface Team {
  name: string;
  [key: string]: unknown;
}

export interface Membership {
  role: string;
  status: string;
  can_manage_billing?: boolean;
  can_manage_team?: boolean;
  [key: string]: unknown;
}

export interface Plan {
  tier: string;
  on_pro: boolean;
  pro_renews_at?: string | null;
  credit_balance_cents: number;
  [key: string]: unknown;
}

export interface Usage {
  free_seconds_used_this_month: number;
  free_seconds_allowance: number;
  remaining_free_seconds: number;
  member_monthly_limit_seconds: number | null;
  member_seconds_used_this_month?: number;
  member_remaining_seconds: number | null;
  [key: string]: unknown;
}

export interface Account {
  user: User;
  team?: Team | null;
  membership?: Membership | null;
  plan: Plan;
  usage: Usage;
  [key: string]: unknown;
}

export type LoginOutcome =
  | { kind: "two_factor_required"; challenge: string; methods: string[] }
  | { kind: "account"; account: Account };

export interface OAuthStartResponse {
  authorization_url: string;
  flow_id: string;
  expires_in: number;
}

export interface UpdateInfo {
  current_version: string;
  available: boolean;
  latest_version: string | null;
  download_url: string | null;
  released_at: string | null;
  platform: string;
}

export interface Settings {
  api_base_url: string;
  record_hotkey: string;
  input_device: string | null;
  autostart: boolean;
  last_email: string | null;
  model: string;
  project_scan_enabled: boolean;
  project_dir: string | null;
  deep_scan_enabled: boolean;
}

// Only the keys being changed; input_device null clears the device.
export interface SettingsPatch {
  api_base_url?: string;
  record_hotkey?: string;
  input_device?: string | null;
  autostart?: boolean;
  model?: string;
  project_scan_enabled?: boolean;
  deep_scan_enabled?: boolean;
}

// How this desktop session is served (get_desktop_session): the display system, how the record
// hotkey reaches Sayo (an X grab, the desktop's GlobalShortcuts portal, or the desktop's own
// keyboard settings running toggle_command), the keys the desktop reports for it, what happened
// to that binding meanwhile (the portal stopped, and whether it is bound again), the typist
// ("x11", "virtual keyboard", "remote desktop", "none", or "choosing" while start-up picks it),
// and whether the desktop must allow the typing (only on the remote-desktop path).
export interface DesktopSession {
  display: "x11" | "wayland";
  desktop: string;
  hotkey: "x11" | "portal" | "command" | null;
  hotkey_trigger: string | null;
  hotkey_note: string | null;
  toggle_command: string;
  typing: string;
  typing_permission: TypingPermission;
  // Whether the desktop keeps the typing permission across starts of Sayo.
  typing_permission_remembered: boolean;
}

export type TypingPermission = "not_needed" | "unknown" | "granted" | "refused";

export interface InputDeviceInfo {
  // Shown to the user; unique in the list.
  name: string;
  is_default: boolean;
  default_sample_rate: number;
  channels: number;
  // The sound server's name of the device; input_device accepts it as well as the shown name.
  id: string;
}

export interface Term {
  id: string | null;
  written_form: string;
  spoken_forms: string[];
  enabled: boolean;
  source: string;
}

export interface TermPatch {
  written_form?: string;
  spoken_forms?: string[];
  enabled?: boolean;
}

export interface TermsView {
  terms: Term[];
  count: number;
  limit: number;
  fetched_at?: number | null;
  error?: string | null;
}

export type TermOrigin = "sayo_terms" | "manifest" | "code" | "path";

export interface ProjectTerm {
  written_form: string;
  spoken_forms: string[];
  origin: TermOrigin;
}

export interface ProjectTerms {
  root: string;
  scanned_at: number;
  terms: ProjectTerm[];
  notified: boolean;
  partial: boolean;
  deep_scanned_at: number | null;
}

export interface DeepProgress {
  files_done: number;
  files_total: number;
  elapsed_ms: number;
}

export interface ProjectView {
  enabled: boolean;
  scanning: boolean;
  deep_enabled: boolean;
  deep_scanning: boolean;
  deep_progress: DeepProgress | null;
  project_dir: string | null;
  project: ProjectTerms | null;
}

export type ToastLevel = "info" | "success" | "error";

export interface ToastPayload {
  id: number;
  level: string;
  title: string;
  body: string;
  duration_ms: number;
  // A kept recording the toast offers to send again.
  retry_id?: string;
}

export type AppState =
  | "idle"
  | "armed"
  | "recording"
  | "encoding"
  | "uploading"
  | "injecting"
  | "paused"
  | "error";

export type ErrorKind = "auth" | "quota" | "network" | "permission" | "server" | "client" | "audio" | "injector";

export type StateOutput =
  | { event: "transition"; state: AppState }
  | {
      event: "transcription_done";
      text: string;
      chars: number;
      seconds: number;
      tier: string;
      remaining_free_seconds: number;
      balance_cents: number;
      session_id: string;
      injector: string;
    }
  | {
      event: "error";
      kind: ErrorKind | string;
      reason?: string;
      message: string;
      actionable_url: string | null;
      // The recording this failure kept, which "Try again" sends.
      kept_session_id?: string;
    };

// A recording kept after its upload failed, as get_kept_recordings lists it (newest first).
export interface KeptRecording {
  session_id: string;
  // The account whose recording it is; only that account can send it. Null: not known.
  user_id: number | null;
  time: number;
  duration_seconds: number;
  chunk_count: number;
  error: { kind: string; message: string };
}

// What a "Try again" on every kept recording came to, by session id.
export interface RetryReport {
  sent: string[];
  failed: string[];
  // Being sent or discarded by another action: left alone.
  busy: string[];
  // Another account's: left alone.
  waiting: string[];
}
