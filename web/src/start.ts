// Page start-up decisions, kept free of React so they can be tested as tables.
import type { ComponentType } from "react";

export function isMobileDevice(userAgent: string): boolean {
  return /android/i.test(userAgent) || /iphone|ipad|ipod/i.test(userAgent);
}

export interface Roots {
  App: ComponentType;
  Waveform: ComponentType;
  Review: ComponentType;
  Toast: ComponentType;
}

// Every window loads the same page; its label picks what it shows.
export function pickRoot(label: string, roots: Roots): ComponentType {
  switch (label) {
    case "waveform":
      return roots.Waveform;
    case "review":
      return roots.Review;
    case "toast":
      return roots.Toast;
    default:
      return roots.App;
  }
}
