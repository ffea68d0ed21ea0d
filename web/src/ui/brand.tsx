// The UI kit every page is built from: small components over the stylesheet's v- classes and the
// colour table for inline styles. Every component passes further attributes on to its element and
// joins the caller's class names after its own.
import {
  useId,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type CSSProperties,
  type HTMLAttributes,
  type InputHTMLAttributes,
  type ReactNode,
  type Ref,
  type SelectHTMLAttributes,
} from "react";

export const palette = {
  paper: "#E6E8E9",
  panel: "#FFFFFF",
  ink: "#000000",
  ink2: "#4A4F54",
  rule: "#C2C6C9",
  ok: "#186538",
  warn: "#7A4E0B",
  signal: "#C8102E",
  bg3: "#D5D9DB",
  line2: "#ADB2B7",
  muted2: "#767B80",
  fontBody: '"Archivo", system-ui, -apple-system, sans-serif',
  fontMono: '"Spline Sans Mono", ui-monospace, SFMono-Regular, monospace',
} as const;

export type ClassArg = string | false | null | undefined | 0;

export function joinClasses(...classes: ClassArg[]): string {
  return classes.filter(Boolean).join(" ");
}

function isEmpty(node: ReactNode): boolean {
  if (node === null || node === undefined || node === false || node === true || node === "") return true;
  if (Array.isArray(node)) return node.every(isEmpty);
  return false;
}

export type ButtonVariant = "primary" | "ghost" | "danger" | "google";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  ref?: Ref<HTMLButtonElement>;
}

// type defaults to "button", so a button inside a form never submits it unless asked to.
export function Button({ variant = "primary", type = "button", className, children, ...rest }: ButtonProps) {
  return (
    <button type={type} className={joinClasses("v-btn", `v-btn--${variant}`, className)} {...rest}>
      {children}
    </button>
  );
}

export function LinkButton({ type = "button", className, children, ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type={type} className={joinClasses("v-link", className)} {...rest}>
      {children}
    </button>
  );
}

export interface TextInputProps extends InputHTMLAttributes<HTMLInputElement> {
  invalid?: boolean;
  ref?: Ref<HTMLInputElement>;
}

export function TextInput({ invalid, className, ...rest }: TextInputProps) {
  return (
    <input className={joinClasses("v-input", className)} aria-invalid={invalid ? true : undefined} {...rest} />
  );
}

export function Select({ className, children, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <select className={joinClasses("v-select", className)} {...rest}>
      {children}
    </select>
  );
}

export function ErrorText({ className, children, ...rest }: HTMLAttributes<HTMLDivElement>) {
  if (isEmpty(children)) return null;
  return (
    <div role="alert" className={joinClasses("v-error", className)} {...rest}>
      {children}
    </div>
  );
}

export function Label({ className, children, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div className={joinClasses("v-label", className)} {...rest}>
      {children}
    </div>
  );
}

export interface FieldProps extends Omit<HTMLAttributes<HTMLDivElement>, "children"> {
  label?: ReactNode;
  help?: ReactNode;
  error?: ReactNode;
  htmlFor?: string;
  children?: ReactNode;
}

export function Field({ label, help, error, htmlFor, className, children, ...rest }: FieldProps) {
  return (
    <div className={joinClasses("v-field", className)} {...rest}>
      <label className="v-field-label" htmlFor={htmlFor}>
        {label}
      </label>
      {children}
      {!isEmpty(help) && <div className="v-help">{help}</div>}
      <ErrorText>{error}</ErrorText>
    </div>
  );
}

export interface InfoTipProps extends Omit<HTMLAttributes<HTMLSpanElement>, "children"> {
  label?: string;
  children?: ReactNode;
}

export function InfoTip({ label = "More information", className, children, ...rest }: InfoTipProps) {
  const id = useId();
  const glyph = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [right, setRight] = useState(false);

  // A tip near the right edge opens leftwards, so its note stays inside the window.
  const place = () => {
    const el = glyph.current;
    if (!el) return;
    const box = el.getBoundingClientRect();
    setRight(box.left + box.width / 2 > window.innerWidth / 2);
  };

  return (
    <span
      className={joinClasses("v-infotip", open && "is-open", right && "is-right", className)}
      onKeyDown={(e) => {
        if (e.key === "Escape") setOpen(false);
      }}
      {...rest}
    >
      <button
        ref={glyph}
        type="button"
        className="v-infotip-glyph"
        aria-label={label}
        aria-describedby={id}
        aria-expanded={open}
        onMouseEnter={place}
        onFocus={place}
        onBlur={() => setOpen(false)}
        onClick={() => {
          place();
          setOpen((o) => !o);
        }}
      >
        i
      </button>
      <span className="v-infotip-note" role="tooltip" id={id}>
        {children}
      </span>
    </span>
  );
}

export interface SectionProps extends Omit<HTMLAttributes<HTMLElement>, "title"> {
  label?: ReactNode;
  title?: ReactNode;
  action?: ReactNode;
  first?: boolean;
}

export function Section({ label, title, action, first, style, children, ...rest }: SectionProps) {
  const separated: CSSProperties = first
    ? {}
    : { borderTop: `1px solid var(--rule)`, paddingTop: 24, marginTop: 24 };
  const hasLabel = !isEmpty(label);
  const hasTitle = !isEmpty(title);
  const hasHeader = hasLabel || hasTitle || !isEmpty(action);
  return (
    <section style={{ ...separated, ...style }} {...rest}>
      {hasHeader && (
        <div
          style={{
            display: "flex",
            flexWrap: "wrap",
            alignItems: "baseline",
            justifyContent: "space-between",
            gap: 16,
            marginBottom: 16,
          }}
        >
          <div>
            {hasLabel && <Label>{label}</Label>}
            {hasTitle && (
              <h2 className="v-h3" style={{ marginTop: hasLabel ? 8 : 0 }}>
                {title}
              </h2>
            )}
          </div>
          {action}
        </div>
      )}
      {children}
    </section>
  );
}

export function Panel({ className, children, ...rest }: HTMLAttributes<HTMLElement>) {
  return (
    <section className={joinClasses("v-panel", className)} {...rest}>
      {children}
    </section>
  );
}

export type BadgeTone = "neutral" | "active" | "caution" | "problem" | "ok";

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  tone?: BadgeTone;
}

export function Badge({ tone = "neutral", className, children, ...rest }: BadgeProps) {
  return (
    <span className={joinClasses("v-badge", tone !== "neutral" && `v-badge--${tone}`, className)} {...rest}>
      {children}
    </span>
  );
}

export interface StatProps extends Omit<HTMLAttributes<HTMLDivElement>, "children"> {
  value: ReactNode;
  unit?: ReactNode;
  label?: ReactNode;
  tone?: string;
}

const STAT_TONES: Record<string, string> = { warn: "var(--warn)", signal: "var(--signal)" };

export function Stat({ value, unit, label, tone, className, ...rest }: StatProps) {
  const color = tone ? STAT_TONES[tone] : undefined;
  return (
    <div className={joinClasses("v-stat", className)} {...rest}>
      <div className="v-stat-value" style={color ? { color } : undefined}>
        {value}
        {!isEmpty(unit) && <span className="v-stat-unit">{unit}</span>}
      </div>
      <Label>{label}</Label>
    </div>
  );
}

// The shown percentage: clamped to 0..100; a value that is not a number shows as empty.
export function clampPct(pct: number): number {
  if (Number.isNaN(pct)) return 0;
  return Math.min(100, Math.max(0, pct));
}

export function progressFillClass(clamped: number): string {
  return joinClasses(
    "v-progress-fill",
    clamped >= 100 ? "v-progress-fill--full" : clamped >= 80 && "v-progress-fill--warn",
  );
}

export interface ProgressProps extends Omit<HTMLAttributes<HTMLDivElement>, "children"> {
  pct: number;
  label?: ReactNode;
  ariaLabel?: string;
}

export function Progress({ pct, label, ariaLabel, ...rest }: ProgressProps) {
  const shown = clampPct(pct);
  return (
    <div {...rest}>
      <div
        className="v-progress"
        role="progressbar"
        aria-label={ariaLabel}
        aria-valuenow={Math.round(shown)}
        aria-valuemin={0}
        aria-valuemax={100}
      >
        <div className={progressFillClass(shown)} style={{ width: `${shown}%` }} />
      </div>
      {!isEmpty(label) && (
        <Label className="v-num" style={{ display: "inline-block", marginTop: 8 }}>
          {label}
        </Label>
      )}
    </div>
  );
}
