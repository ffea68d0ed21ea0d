// Root of the toast window: draws the current notice with a shrinking bar and hides its own window
// when the time is up or when clicked. The window is created once and then only hidden and shown,
// so the page outlives each toast and takes every new one from "toast-shown".
import { type MouseEvent, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Button, Label, palette } from "../../ui/brand";
import { useLatestReply } from "../../hooks/latestReply";
import { useEvent } from "../../hooks/useEvent";
import { getCurrentWindow } from "../../host/webviewWindow";
import { fitToastWindow, getLatestToast, retryKeptRecordings } from "../../ipc";
import SayoMark from "../../ui/SayoMark";
import type { ToastPayload } from "../../types";

export function toastAccent(level: string): string {
  if (level === "error") return palette.signal;
  if (level === "success") return palette.ok;
  return palette.ink;
}

export function toastFallbackTitle(level: string): string {
  if (level === "error") return "Error";
  if (level === "success") return "Done";
  return "Sayo";
}

const FADE_MS = 220;
const CLICK_HIDE_MS = 180;
// The outer padding, the card's padding and its borders around the content.
const CHROME_PX = 4 * 2 + 12 * 2 + 2;

// With reduced motion the bar keeps its full width from start to end.
const PROGRESS_KEYFRAMES = `
@keyframes sayo-toast-progress { from { transform: scaleX(1); } to { transform: scaleX(0); } }
@media (prefers-reduced-motion: reduce) {
  @keyframes sayo-toast-progress { from { transform: scaleX(1); } to { transform: scaleX(1); } }
}`;

interface Shown {
  toast: ToastPayload;
  // Bumped on every show, so the bar restarts even for a toast equal to the last one.
  run: number;
}

export default function Toast() {
  const [shown, setShown] = useState<Shown | null>(null);
  const [leaving, setLeaving] = useState(false);
  const displayTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const runs = useRef(0);

  const clearTimers = () => {
    clearTimeout(displayTimer.current);
    clearTimeout(hideTimer.current);
    displayTimer.current = undefined;
    hideTimer.current = undefined;
  };

  const hideLater = (ms: number) => {
    clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => {
      hideTimer.current = undefined;
      // A failed hide leaves the window up with an empty page; nothing to report.
      getCurrentWindow()
        .hide()
        .catch(() => {});
      setShown(null);
    }, ms);
  };

  const show = useCallback((toast: ToastPayload) => {
    clearTimers();
    runs.current += 1;
    setShown({ toast, run: runs.current });
    setLeaving(false);
    const duration = Math.max(0, Number(toast.duration_ms) || 0);
    displayTimer.current = setTimeout(() => {
      displayTimer.current = undefined;
      setLeaving(true);
      hideLater(FADE_MS);
    }, duration);
  }, []);

  // The first toast is announced before this page exists; take it from the native side. A toast
  // that arrives by event meanwhile is newer than that answer.
  const latest = useLatestReply();
  useEffect(() => {
    latest.track(getLatestToast(), (toast) => {
      if (toast) show(toast);
    });
    return clearTimers;
  }, [latest, show]);
  useEvent("toast-shown", (toast) => {
    if (toast && latest.supersede()) show(toast);
  });

  const dismiss = () => {
    clearTimeout(displayTimer.current);
    displayTimer.current = undefined;
    setLeaving(true);
    hideLater(CLICK_HIDE_MS);
  };

  // The whole message shows: the window takes the height the content needs (the native side
  // keeps it between its usual height and a limit).
  const content = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const needed = content.current?.scrollHeight ?? 0;
    if (!shown || needed <= 0) return;
    const height = Math.ceil(needed + CHROME_PX);
    if (height !== window.innerHeight) fitToastWindow(height).catch(() => {});
  }, [shown]);

  if (!shown) return <div style={{ height: "100vh" }} />;

  const { toast, run } = shown;
  const accent = toastAccent(toast.level);
  const retryId = typeof toast.retry_id === "string" && toast.retry_id !== "" ? toast.retry_id : null;
  const retry = (e: MouseEvent) => {
    e.stopPropagation();
    // Its outcome comes back as a new toast from the main page.
    retryKeptRecordings(retryId!).catch(() => {});
    dismiss();
  };
  const title = toast.title === "" || toast.title == null ? toastFallbackTitle(toast.level) : toast.title;

  return (
    <div
      onClick={dismiss}
      style={{
        height: "100vh",
        padding: 4,
        cursor: "pointer",
        opacity: leaving ? 0 : 1,
        transform: leaving ? "translateY(-6px)" : "translateY(0)",
        transition: "opacity 200ms ease, transform 200ms ease",
      }}
    >
      <div
        role="status"
        style={{
          position: "relative",
          height: "100%",
          background: palette.panel,
          border: `1px solid ${palette.ink}`,
          borderLeft: `3px solid ${accent}`,
          borderRadius: 2,
          padding: "12px 16px",
          display: "flex",
          alignItems: "center",
          gap: 14,
          overflow: "hidden",
        }}
      >
        <style>{PROGRESS_KEYFRAMES}</style>
        <SayoMark size={26} color={accent} />
        <div ref={content} style={{ flex: "1 1 auto", minWidth: 0 }}>
          <Label>{title}</Label>
          <div
            data-toast-body=""
            style={{
              marginTop: 4,
              fontSize: ".9375rem",
              lineHeight: 1.4,
              color: palette.ink,
              overflowWrap: "anywhere",
            }}
          >
            {toast.body}
          </div>
          {retryId && (
            <div style={{ marginTop: 8 }}>
              <Button onClick={retry}>Try again</Button>
            </div>
          )}
        </div>
        <div
          key={run}
          data-toast-bar=""
          style={{
            position: "absolute",
            left: 0,
            right: 0,
            bottom: 0,
            height: 2,
            background: accent,
            transformOrigin: "left center",
            // Leaving, the bar rests empty instead of jumping back to full width.
            transform: leaving ? "scaleX(0)" : undefined,
            animation: leaving ? "none" : `sayo-toast-progress ${Number(toast.duration_ms) || 0}ms linear forwards`,
          }}
        />
      </div>
    </div>
  );
}
