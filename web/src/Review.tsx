// Root of the review window; its screens are built on this placeholder.
export default function Review() {
  return <div className="sayo-screen" data-screen="review" />;
}
