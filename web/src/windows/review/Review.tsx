// Root of the review window: the last transcript in an editable area with its counts, a copy button
// that puts the (edited) text on the clipboard again, and Close. The window is reused, so each new
// transcript replaces the text and any unsaved edit.
import { useEffect, useRef, useState } from "react";
import { Button, Label, palette } from "../../ui/brand";
import { useLatestReply } from "../../hooks/latestReply";
import { useEvent } from "../../hooks/useEvent";
import { getCurrentWindow } from "../../host/webviewWindow";
import { getLatestTranscript, writeClipboardText } from "../../ipc";
import SayoMark from "../../ui/SayoMark";

export function countWords(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

// Characters as the page's strings count them: UTF-16 code units.
export function countCharacters(text: string): number {
  return text.length;
}

export function countsLine(text: string): string {
  const words = countWords(text);
  return `${words} ${words === 1 ? "word" : "words"}, ${countCharacters(text)} characters`;
}

// `typed` is false for a transcript that was not typed: it could not be, or it came from a kept
// recording sent again after the focus had moved on.
export function statusLine(copied: boolean, edited: boolean, typed = true): string {
  if (copied) return "Copied to the clipboard";
  if (edited) return "Edited. Copy to update the clipboard";
  return typed ? "On the clipboard and typed at your cursor" : "On the clipboard, not typed";
}

const COPIED_MS = 1200;

export default function Review() {
  const [text, setText] = useState("");
  const [edited, setEdited] = useState(false);
  const [copied, setCopied] = useState(false);
  const [typed, setTyped] = useState(true);
  const area = useRef<HTMLTextAreaElement>(null);
  const current = useRef("");
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Bumped by every new transcript: a copy that finishes later copied an older one.
  const generation = useRef(0);

  const change = (next: string) => {
    current.current = next;
    setText(next);
  };

  // Bumped on every load; the caret is placed once React has put the new text into the area,
  // since setting a text area's value moves its caret to the end.
  const [loads, setLoads] = useState(0);

  const load = (transcript: string) => {
    generation.current += 1;
    change(transcript);
    setEdited(false);
    setCopied(false);
    clearTimeout(copiedTimer.current);
    setLoads((n) => n + 1);
  };

  useEffect(() => {
    if (loads === 0) return;
    const frame = requestAnimationFrame(() => {
      const el = area.current;
      if (!el) return;
      el.setSelectionRange(0, 0);
      el.scrollTop = 0;
    });
    return () => cancelAnimationFrame(frame);
  }, [loads]);
  const loadRef = useRef(load);
  loadRef.current = load;

  const copy = async () => {
    const text = current.current;
    const started = generation.current;
    try {
      await writeClipboardText(text);
    } catch {
      // The flags and the status stay as they were.
      return;
    }
    // The clipboard holds `text`; say so only while the area still shows that very text.
    if (generation.current !== started || current.current !== text) return;
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    setEdited(false);
  };
  const copyRef = useRef(copy);
  copyRef.current = copy;

  const close = () => {
    getCurrentWindow()
      .hide()
      .catch(() => {});
  };

  // The first transcript is sent before this page exists; one that arrives by event meanwhile is
  // newer than that answer.
  const latest = useLatestReply();
  useEffect(() => {
    latest.track(getLatestTranscript(), (transcript) => {
      if (typeof transcript === "string") loadRef.current(transcript);
    });
  }, [latest]);
  useEvent("review-text", (payload) => {
    if (latest.supersede()) loadRef.current(typeof payload === "string" ? payload : String(payload ?? ""));
  });
  // Announced right after the text it is about: whether that text was typed.
  useEvent("transcription-done", (output) => {
    if (output && output.event === "transcription_done") setTyped(output.injector !== "none");
  });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        close();
      } else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        void copyRef.current();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      clearTimeout(copiedTimer.current);
    };
  }, []);

  return (
    <main
      className="v-screen"
      style={{ padding: "20px var(--gutter) 18px", height: "100vh", minHeight: "100vh" }}
    >
      <header
        style={{
          display: "flex",
          alignItems: "center",
          justifyContent: "space-between",
          gap: 12,
          paddingBottom: 14,
          borderBottom: `1px solid ${palette.rule}`,
        }}
      >
        <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
          <SayoMark size={24} color={palette.ink} />
          <Label>Review and edit</Label>
        </div>
        <Label className="v-num">{countsLine(text)}</Label>
      </header>
      <textarea
        ref={area}
        aria-label="Transcript"
        spellCheck
        value={text}
        onChange={(e) => {
          change(e.target.value);
          setEdited(true);
        }}
        style={{
          flex: "1 1 auto",
          minHeight: 0,
          width: "100%",
          resize: "none",
          margin: "14px 0",
          border: `1px solid ${palette.ink}`,
          borderRadius: 2,
          background: palette.panel,
          color: palette.ink,
          padding: "14px 16px",
          fontFamily: palette.fontMono,
          fontSize: ".9375rem",
          lineHeight: 1.6,
        }}
      />
      <footer
        style={{
          display: "flex",
          alignItems: "center",
          justifyContent: "space-between",
          flexWrap: "wrap",
          gap: 12,
        }}
      >
        <Label>{statusLine(copied, edited, typed)}</Label>
        <div style={{ display: "flex", gap: 10 }}>
          <Button variant="ghost" onClick={close}>
            Close
          </Button>
          <Button variant="primary" onClick={() => void copy()}>
            {edited ? "Copy edits" : "Copy again"}
          </Button>
        </div>
      </footer>
    </main>
  );
}
