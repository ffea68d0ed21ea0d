// Root of the mobileapp window; its screens are built on this placeholder.
export default function MobileApp() {
  return <div className="sayo-screen" data-screen="mobileapp" />;
}
