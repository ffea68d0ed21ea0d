// The terms manager's logic apart from drawing: reading a spoken-forms field, the search, the cut
// to the first entries, the count line and the patch an edit sends.
import type { Term, TermPatch, TermsView } from "../../types";

export const SHOWN_BEFORE_SHOW_ALL = 25;
export const SEARCH_ABOVE = 8;
export const MAX_SPOKEN_FORMS = 5;
export const MAX_WRITTEN_LENGTH = 120;

// Pieces between commas, vertical bars and line feeds, trimmed; empty pieces and repeats
// (ignoring letter case) dropped; at most five, in their order and spelling.
export function parseSpokenForms(text: string): string[] {
  const kept: string[] = [];
  const seen = new Set<string>();
  for (const piece of text.split(/[,|\n]/)) {
    const form = piece.trim();
    const key = form.toLowerCase();
    if (form === "" || seen.has(key)) continue;
    seen.add(key);
    kept.push(form);
    if (kept.length === MAX_SPOKEN_FORMS) break;
  }
  return kept;
}

// Terms whose written form or one of whose spoken forms contains the trimmed query, ignoring
// letter case; every term for an empty query.
export function matchTerms(terms: readonly Term[], query: string): Term[] {
  const needle = query.trim().toLowerCase();
  if (needle === "") return [...terms];
  return terms.filter(
    (term) =>
      term.written_form.toLowerCase().includes(needle) ||
      term.spoken_forms.some((form) => form.toLowerCase().includes(needle)),
  );
}

// Any text in the search field, even blanks, shows every match; so does "Show all".
export function shownTerms(matches: readonly Term[], query: string, showAll: boolean): Term[] {
  if (showAll || query !== "") return [...matches];
  return matches.slice(0, SHOWN_BEFORE_SHOW_ALL);
}

export function offersShowAll(matches: readonly Term[], query: string): boolean {
  return query === "" && matches.length > SHOWN_BEFORE_SHOW_ALL;
}

export function enabledCount(terms: readonly Term[]): number {
  return terms.filter((term) => term.enabled).length;
}

// "{count} / {limit}", then ", {enabled} on" when some terms are switched off.
export function countLine(view: TermsView): string {
  const enabled = enabledCount(view.terms);
  return `${view.count} / ${view.limit}${enabled !== view.count ? `, ${enabled} on` : ""}`;
}

export function limitReached(view: TermsView | null): boolean {
  return view !== null && view.count >= view.limit;
}

const sameList = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((item, i) => item === b[i]);

// Only what changed: the written form (trimmed) and the spoken forms as a list, where the same
// strings in the same order count as unchanged.
export function editPatch(term: Term, written: string, spoken: string): TermPatch {
  const patch: TermPatch = {};
  const writtenForm = written.trim();
  if (writtenForm !== term.written_form) patch.written_form = writtenForm;
  const spokenForms = parseSpokenForms(spoken);
  if (!sameList(spokenForms, term.spoken_forms)) patch.spoken_forms = spokenForms;
  return patch;
}

export const unreachableText = (error: string) => `Could not reach Sayo (${error}). Showing the last copy.`;
export const noMatchText = (query: string) => `No term matches "${query.trim()}".`;
