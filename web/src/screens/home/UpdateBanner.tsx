// The notice of a newer Sayo, checked once each time the home screen shows. "Not now" remembers
// the version, so that one stays quiet across restarts and the next one shows again.
import { useEffect, useState } from "react";
import { Button, Label, LinkButton } from "../../ui/brand";
import { useLatestReply } from "../../hooks/latestReply";
import { checkForUpdate, openUrl } from "../../ipc";
import { readStored, UPDATE_DISMISSED_KEY, writeStored } from "../../storage";
import type { UpdateInfo } from "../../types";

// The update to offer, or null.
export function offeredUpdate(info: UpdateInfo | null, dismissed: string | null): UpdateInfo | null {
  if (!info || info.available !== true || !info.latest_version || !info.download_url) return null;
  if (dismissed === info.latest_version) return null;
  return info;
}

export default function UpdateBanner() {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [hidden, setHidden] = useState(false);
  const latest = useLatestReply();

  useEffect(() => {
    latest.track(checkForUpdate(), setInfo, () => {});
  }, [latest]);

  const offer = hidden ? null : offeredUpdate(info, readStored(UPDATE_DISMISSED_KEY));
  if (!offer) return null;

  const figures = { fontFamily: "var(--font-mono)", fontVariantNumeric: "tabular-nums" } as const;
  return (
    <div role="status" style={{ padding: "16px 0", borderBottom: "1px solid var(--rule)" }}>
      <Label>Update available</Label>
      <p style={{ margin: "8px 0 12px" }}>
        Sayo <span style={figures}>{offer.latest_version}</span> is out. You are on{" "}
        <span style={figures}>{offer.current_version}</span>.
      </p>
      <div style={{ display: "flex", alignItems: "center", flexWrap: "wrap", gap: 16 }}>
        <Button onClick={() => openUrl(offer.download_url!).catch(() => {})}>Download</Button>
        <LinkButton
          aria-label="Dismiss update notice"
          onClick={() => {
            writeStored(UPDATE_DISMISSED_KEY, offer.latest_version!);
            setHidden(true);
          }}
        >
          Not now
        </LinkButton>
      </div>
    </div>
  );
}
