// Root of the toast window; its screens are built on this placeholder.
export default function Toast() {
  return <div className="sayo-screen" data-screen="toast" />;
}
