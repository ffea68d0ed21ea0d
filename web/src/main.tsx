import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";
import { isMobileDevice, pickRoot } from "./start";

const mobile = isMobileDevice(navigator.userAgent);
const root = createRoot(document.getElementById("root")!);

async function start(): Promise<void> {
  if (mobile) {
    const { default: MobileApp } = await import("./windows/mobile/MobileApp");
    root.render(
      <StrictMode>
        <MobileApp />
      </StrictMode>,
    );
    return;
  }
  const [windowApi, app, waveform, review, toast] = await Promise.all([
    import("./host/webviewWindow"),
    import("./windows/main/App"),
    import("./windows/waveform/Waveform"),
    import("./windows/review/Review"),
    import("./windows/toast/Toast"),
  ]);
  const Root = pickRoot(windowApi.getCurrentWindow().label, {
    App: app.default,
    Waveform: waveform.default,
    Review: review.default,
    Toast: toast.default,
  });
  root.render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
}

// A module that fails to load leaves the empty page in the paper colour.
start().catch(() => {});
