// The recordings Sayo kept after their upload failed, in up to three lines:
// - "Sent again": transcripts of kept recordings that were sent again (never typed, so the
//   clipboard and the review window were their only home until the next dictation); "Copy text"
//   puts them back there, "Dismiss" lets them go.
// - the signed-in account's recordings not sent, with "Try again" (sends them all, oldest first)
//   and "Discard" (asks once more before they go);
// - the recordings of another account (or whose account is not known), which only that account
//   can send: "Discard" alone.
// The lists come from the native side when the screen shows and from every change it announces.
import { type ReactNode, useEffect, useState } from "react";
import { Button, Label, LinkButton } from "../../ui/brand";
import { useLatestReply } from "../../hooks/latestReply";
import { useEvent } from "../../hooks/useEvent";
import {
  copySentAgain,
  discardKeptRecordings,
  dismissSentAgain,
  getKeptRecordings,
  getSentAgain,
  retryKeptRecordings,
} from "../../ipc";
import type { KeptRecording } from "../../types";

export function keptLine(count: number): string {
  return count === 1 ? "1 recording was not sent" : `${count} recordings were not sent`;
}

export function otherAccountLine(count: number): string {
  return count === 1 ? "1 recording waits for another account" : `${count} recordings wait for another account`;
}

export function discardQuestion(count: number): string {
  return count === 1 ? "Discard the recording for good?" : `Discard ${count} recordings for good?`;
}

// The signed-in account's own; a record naming no account is nobody's here.
export function isOwn(record: KeptRecording, userId: number | undefined): boolean {
  return typeof record.user_id === "number" && record.user_id === userId;
}

const rowStyle = {
  display: "flex",
  alignItems: "center",
  flexWrap: "wrap",
  gap: 16,
  padding: "16px 0",
  borderBottom: "1px solid var(--rule)",
} as const;

// One by one: "discard all" would take the other group's too.
async function discardEach(records: KeptRecording[]): Promise<void> {
  for (const record of records) await discardKeptRecordings(record.session_id).catch(() => {});
}

interface RowProps {
  name: string;
  text: string;
  records: KeptRecording[];
  children?: ReactNode;
  busy?: boolean;
}

// A line of recordings whose "Discard" asks once more.
function DiscardableRow({ name, text, records, children, busy = false }: RowProps) {
  const [confirming, setConfirming] = useState(false);
  return (
    <div role="status" aria-label={name} style={rowStyle}>
      <Label style={{ flex: "1 1 auto" }}>{confirming ? discardQuestion(records.length) : text}</Label>
      {confirming ? (
        <>
          <Button
            variant="danger"
            onClick={() => {
              setConfirming(false);
              void discardEach(records);
            }}
          >
            Discard
          </Button>
          <LinkButton onClick={() => setConfirming(false)}>Keep</LinkButton>
        </>
      ) : (
        <>
          {children}
          <LinkButton onClick={() => setConfirming(true)} disabled={busy}>
            Discard
          </LinkButton>
        </>
      )}
    </div>
  );
}

export default function KeptLine({ userId }: { userId?: number }) {
  const [kept, setKept] = useState<KeptRecording[]>([]);
  const [sentAgain, setSentAgain] = useState(false);
  const [sending, setSending] = useState(false);
  const latest = useLatestReply();
  const latestSent = useLatestReply();

  useEffect(() => {
    latest.track(getKeptRecordings(), (list) => setKept(Array.isArray(list) ? list : []), () => {});
  }, [latest]);
  useEvent("kept-recordings-changed", (list) => {
    if (latest.supersede()) setKept(Array.isArray(list) ? list : []);
  });
  useEffect(() => {
    latestSent.track(getSentAgain(), (held) => setSentAgain(held === true), () => {});
  }, [latestSent]);
  useEvent("sent-again-changed", (held) => {
    if (latestSent.supersede()) setSentAgain(held === true);
  });

  const own = kept.filter((record) => isOwn(record, userId));
  const others = kept.filter((record) => !isOwn(record, userId));

  // A failure is told by the error toast the retry brings.
  const retry = () => {
    setSending(true);
    retryKeptRecordings()
      .catch(() => {})
      .finally(() => setSending(false));
  };

  return (
    <>
      {sentAgain && (
        <div role="status" aria-label="Sent again" style={rowStyle}>
          <Label style={{ flex: "1 1 auto" }}>Sent again</Label>
          <Button onClick={() => copySentAgain().catch(() => {})}>Copy text</Button>
          <LinkButton onClick={() => dismissSentAgain().catch(() => {})}>Dismiss</LinkButton>
        </div>
      )}
      {own.length > 0 && (
        <DiscardableRow name="Recordings not sent" text={keptLine(own.length)} records={own} busy={sending}>
          <Button onClick={retry} disabled={sending}>
            {sending ? "Sending" : "Try again"}
          </Button>
        </DiscardableRow>
      )}
      {others.length > 0 && (
        <DiscardableRow
          name="Recordings of another account"
          text={otherAccountLine(others.length)}
          records={others}
        />
      )}
    </>
  );
}
