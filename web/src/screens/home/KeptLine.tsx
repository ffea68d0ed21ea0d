// The recordings Sayo kept after their upload failed: while there is any, one line says how many,
// with "Try again" (sends them all, oldest first) and "Discard" (asks once more before they go).
// The list comes from the native side when the screen shows and from every change it announces.
import { useEffect, useState } from "react";
import { Button, Label, LinkButton } from "../../ui/brand";
import { useLatestReply } from "../../hooks/latestReply";
import { useEvent } from "../../hooks/useEvent";
import { discardKeptRecordings, getKeptRecordings, retryKeptRecordings } from "../../ipc";
import type { KeptRecording } from "../../types";

export function keptLine(count: number): string {
  return count === 1 ? "1 recording was not sent" : `${count} recordings were not sent`;
}

export function discardQuestion(count: number): string {
  return count === 1 ? "Discard the recording for good?" : `Discard ${count} recordings for good?`;
}

export default function KeptLine() {
  const [kept, setKept] = useState<KeptRecording[]>([]);
  const [sending, setSending] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const latest = useLatestReply();

  useEffect(() => {
    latest.track(getKeptRecordings(), (list) => setKept(Array.isArray(list) ? list : []), () => {});
  }, [latest]);
  useEvent("kept-recordings-changed", (list) => {
    if (latest.supersede()) setKept(Array.isArray(list) ? list : []);
  });

  const count = kept.length;
  if (count === 0) return null;

  // A failure is told by the error toast the retry brings.
  const retry = () => {
    setSending(true);
    setConfirming(false);
    retryKeptRecordings()
      .catch(() => {})
      .finally(() => setSending(false));
  };
  const discard = () => {
    setConfirming(false);
    discardKeptRecordings().catch(() => {});
  };

  return (
    <div
      role="status"
      aria-label="Recordings not sent"
      style={{
        display: "flex",
        alignItems: "center",
        flexWrap: "wrap",
        gap: 16,
        padding: "16px 0",
        borderBottom: "1px solid var(--rule)",
      }}
    >
      <Label style={{ flex: "1 1 auto" }}>{confirming ? discardQuestion(count) : keptLine(count)}</Label>
      {confirming ? (
        <>
          <Button variant="danger" onClick={discard}>
            Discard
          </Button>
          <LinkButton onClick={() => setConfirming(false)}>Keep</LinkButton>
        </>
      ) : (
        <>
          <Button onClick={retry} disabled={sending}>
            {sending ? "Sending" : "Try again"}
          </Button>
          <LinkButton onClick={() => setConfirming(true)} disabled={sending}>
            Discard
          </LinkButton>
        </>
      )}
    </div>
  );
}
