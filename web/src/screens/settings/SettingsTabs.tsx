// The settings screen's tab list: only the selected tab is in the tab order; the arrow keys,
// Home and End move the selection and the focus together, wrapping at both ends.
import { useRef, type KeyboardEvent } from "react";
import { joinClasses } from "../../ui/brand";
import { TABS, type TabId } from "./texts";

export const tabElementId = (id: TabId) => `settings-tab-${id}`;
export const panelElementId = (id: TabId) => `settings-panel-${id}`;

export function nextTab(current: TabId, key: string): TabId | null {
  const index = TABS.findIndex((tab) => tab.id === current);
  const last = TABS.length - 1;
  switch (key) {
    case "ArrowRight":
      return TABS[index === last ? 0 : index + 1].id;
    case "ArrowLeft":
      return TABS[index === 0 ? last : index - 1].id;
    case "Home":
      return TABS[0].id;
    case "End":
      return TABS[last].id;
    default:
      return null;
  }
}

export interface SettingsTabsProps {
  selected: TabId;
  onSelect: (id: TabId) => void;
}

export default function SettingsTabs({ selected, onSelect }: SettingsTabsProps) {
  const buttons = useRef(new Map<TabId, HTMLButtonElement>());

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const next = nextTab(selected, event.key);
    if (next === null) return;
    event.preventDefault();
    onSelect(next);
    buttons.current.get(next)?.focus();
  };

  return (
    <div className="v-tabs" role="tablist" aria-label="Settings areas">
      {TABS.map((tab) => {
        const isSelected = tab.id === selected;
        return (
          <button
            key={tab.id}
            ref={(el) => {
              if (el) buttons.current.set(tab.id, el);
              else buttons.current.delete(tab.id);
            }}
            type="button"
            role="tab"
            id={tabElementId(tab.id)}
            className={joinClasses("v-tab", isSelected && "v-tab--selected")}
            aria-selected={isSelected}
            aria-controls={panelElementId(tab.id)}
            tabIndex={isSelected ? 0 : -1}
            onClick={() => onSelect(tab.id)}
            onKeyDown={onKeyDown}
          >
            {tab.label}
          </button>
        );
      })}
    </div>
  );
}
