// Root of the waveform window; its screens are built on this placeholder.
export default function Waveform() {
  return <div className="sayo-screen" data-screen="waveform" />;
}
