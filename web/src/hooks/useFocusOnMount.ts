// Moves the focus to an element when it first shows: a new step's first field or its heading,
// so a keyboard user starts where the step starts.
import { useEffect, useRef } from "react";

export function useFocusOnMount<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useEffect(() => {
    ref.current?.focus();
  }, []);
  return ref;
}
