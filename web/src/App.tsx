// Root of the app window; its screens are built on this placeholder.
export default function App() {
  return <div className="sayo-screen" data-screen="app" />;
}
