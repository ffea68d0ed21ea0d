// The home screen's slide-in menu and the three-bar button that opens and closes it.
import { useEffect, useRef, type CSSProperties, type Ref } from "react";
import { palette } from "../../ui/brand";

export interface MenuItem {
  label: string;
  onClick: () => void;
  danger?: boolean;
}

export interface MenuToggleProps {
  open: boolean;
  onToggle: () => void;
  ref?: Ref<HTMLButtonElement>;
}

export function MenuToggle({ open, onToggle, ref }: MenuToggleProps) {
  const bar = (transform: string, opacity = 1): CSSProperties => ({
    position: "absolute",
    left: 9,
    top: 19,
    width: 20,
    height: 2,
    background: palette.ink,
    transform,
    opacity,
    transition: "transform 220ms, opacity 180ms",
  });
  return (
    <button
      ref={ref}
      type="button"
      className="v-btn v-btn--ghost"
      aria-label={open ? "Close menu" : "Open menu"}
      aria-expanded={open}
      onClick={onToggle}
      style={{ position: "relative", width: 40, height: 40, padding: 0, flex: "none" }}
    >
      <span aria-hidden="true" style={bar(open ? "translateY(0) rotate(45deg)" : "translateY(-7px)")} />
      <span aria-hidden="true" style={bar("none", open ? 0 : 1)} />
      <span aria-hidden="true" style={bar(open ? "translateY(0) rotate(-45deg)" : "translateY(7px)")} />
    </button>
  );
}

export interface MenuDrawerProps {
  open: boolean;
  items: MenuItem[];
  onClose: () => void;
}

export function MenuDrawer({ open, items, onClose }: MenuDrawerProps) {
  const first = useRef<HTMLButtonElement>(null);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  // Escape closes; the listener exists only while the drawer is open. Opening moves the focus
  // to the first item, so the menu works from the keyboard.
  useEffect(() => {
    if (!open) return;
    first.current?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") latestClose.current();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [open]);

  return (
    <>
      <div
        className="v-fixed"
        aria-hidden="true"
        onClick={onClose}
        style={{
          position: "fixed",
          inset: 0,
          background: "rgba(0, 0, 0, 0.25)",
          opacity: open ? 1 : 0,
          transition: "opacity 200ms",
          zIndex: 40,
          pointerEvents: open ? "auto" : "none",
        }}
      />
      <div
        className="v-fixed"
        role="menu"
        aria-label="Menu"
        aria-hidden={open ? undefined : true}
        style={{
          position: "fixed",
          top: 0,
          right: 0,
          height: "100%",
          width: 280,
          maxWidth: "85%",
          background: palette.panel,
          borderLeft: `1px solid ${palette.ink}`,
          padding: "24px 20px",
          zIndex: 41,
          transform: open ? "translateX(0)" : "translateX(280px)",
          visibility: open ? "visible" : "hidden",
          transition: `transform 240ms cubic-bezier(0.2, 0.8, 0.2, 1), visibility 0s linear ${open ? "0s" : "240ms"}`,
          display: "flex",
          flexDirection: "column",
        }}
      >
        <div style={{ display: "flex", justifyContent: "flex-end", marginBottom: 12 }}>
          <MenuToggle open={open} onToggle={onClose} />
        </div>
        {items.map((item, i) => (
          <button
            key={item.label}
            ref={i === 0 ? first : undefined}
            type="button"
            role="menuitem"
            tabIndex={open ? 0 : -1}
            onClick={() => {
              onClose();
              item.onClick();
            }}
            style={{
              background: "none",
              border: 0,
              textAlign: "left",
              fontSize: "1.0625rem",
              fontWeight: 500,
              padding: "14px 0",
              color: item.danger ? palette.signal : palette.ink,
            }}
          >
            {item.label}
          </button>
        ))}
      </div>
    </>
  );
}
