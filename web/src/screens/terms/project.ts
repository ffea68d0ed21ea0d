// The project panel's texts made from a ProjectView: ages, the deep scan's figures, origin names
// and the folder row.
import type { DeepProgress, ProjectTerm, ProjectView } from "../../types";

export const SHOWN_PROJECT_TERMS = 12;

export const nowSecs = () => Math.floor(Date.now() / 1000);

// How long ago a Unix time was, from the whole seconds now; a time in the future is "just now".
export function ageText(now: number, then: number): string {
  const s = Math.max(0, now - then);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} d ago`;
}

export interface DeepFigures {
  percent: number;
  status: string;
  label: string;
}

// No progress yet counts as no files chosen yet.
export function deepFigures(progress: DeepProgress | null | undefined): DeepFigures {
  if (!progress || progress.files_total === 0) {
    return { percent: 0, status: "Finding the most edited files", label: "Reading git history" };
  }
  const { files_done: done, files_total: total } = progress;
  const left = total - done;
  return {
    percent: (done / total) * 100,
    status: `${done} / ${total} files, ${Math.round(progress.elapsed_ms / 1000)} s`,
    label: left > 0 ? `${left} files to go` : "Merging terms",
  };
}

export function originName(origin: ProjectTerm["origin"] | string): string {
  switch (origin) {
    case "sayo_terms":
      return ".sayo-terms";
    case "manifest":
      return "manifest";
    case "code":
      return "code";
    default:
      return "path";
  }
}

export function folderText(view: ProjectView | null, busy: boolean): string {
  if (view?.project) return view.project.root;
  const dir = view?.project_dir;
  if (dir !== null && dir !== undefined) return busy || view?.scanning ? "Scanning" : `${dir} (no git repository found)`;
  return "None chosen";
}

export function deepRowText(view: ProjectView, now: number): string {
  const project = view.project;
  if (view.deep_scanning) return deepFigures(view.deep_progress).status;
  if (project?.deep_scanned_at !== null && project?.deep_scanned_at !== undefined) {
    const code = project.terms.filter((term) => term.origin === "code").length;
    return `${code} terms, ${ageText(now, project.deep_scanned_at)}`;
  }
  return "Not run yet";
}
