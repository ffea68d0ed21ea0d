// The header of the pages the home screen opens (settings, terms): Back when given, the brand
// mark and the page's heading on the left, anything else on the right, a rule below; at most
// 72 characters wide like the page's body.
import type { ReactNode } from "react";
import { Button, palette } from "../ui/brand";
import SayoMark from "../ui/SayoMark";

export const SCREEN_COLUMN = { maxWidth: "72ch", width: "100%" };

export interface ScreenHeaderProps {
  title: string;
  onBack?: () => void;
  aside?: ReactNode;
}

export default function ScreenHeader({ title, onBack, aside }: ScreenHeaderProps) {
  return (
    <header
      style={{
        ...SCREEN_COLUMN,
        display: "flex",
        flexWrap: "wrap",
        alignItems: "center",
        justifyContent: "space-between",
        gap: 12,
        paddingBottom: 20,
        borderBottom: `1px solid ${palette.rule}`,
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
        {onBack && (
          <Button variant="ghost" onClick={onBack}>
            Back
          </Button>
        )}
        <SayoMark size={32} color={palette.ink} />
        <h1 className="v-h3">{title}</h1>
      </div>
      {aside}
    </header>
  );
}
