// The user's own dictionary, kept by the service: the list with search, add, edit, switch on and
// off, and removal. It reaches the native side only through the TermsApi it is given, and every
// change redraws the list from the answered view alone.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Badge, Button, ErrorText, InfoTip, Label, LinkButton, palette, Section, TextInput } from "../../ui/brand";
import { useLatestReply } from "../../hooks/latestReply";
import type { Term, TermPatch, TermsView } from "../../types";
import {
  countLine,
  editPatch,
  limitReached as isLimitReached,
  matchTerms,
  noMatchText,
  offersShowAll,
  parseSpokenForms,
  SEARCH_ABOVE,
  shownTerms,
  unreachableText,
} from "./dictionary";
import { AddTermForm, EditTermRow } from "./TermForms";

export interface TermsApi {
  getTerms(): Promise<TermsView>;
  refreshTerms(): Promise<TermsView>;
  addUserTerm(writtenForm: string, spokenForms: string[]): Promise<TermsView>;
  updateUserTerm(id: string, patch: TermPatch): Promise<TermsView>;
  deleteUserTerm(id: string): Promise<TermsView>;
}

export interface TermsManagerProps {
  api: TermsApi;
  version?: number;
  first?: boolean;
}

// Where the keyboard focus goes once a row has changed its controls: the link that opened them.
type FocusTarget = { id: string; control: "edit" | "remove" | "keep" } | null;

export default function TermsManager({ api, version = 0, first }: TermsManagerProps) {
  const [view, setView] = useState<TermsView | null>(null);
  const [refreshes, setRefreshes] = useState(0);
  const [actionError, setActionError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [showAll, setShowAll] = useState(false);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [confirmingId, setConfirmingId] = useState<string | null>(null);
  const [busyId, setBusyId] = useState<string | null>(null);
  const [focusTarget, setFocusTarget] = useState<FocusTarget>(null);
  const list = useRef<HTMLUListElement>(null);
  // The cache, refreshes and every action answer the whole list: the newest request's wins.
  const views = useLatestReply();
  const latestApi = useRef(api);
  latestApi.current = api;

  // The text of the last failed refresh call: it marks the list it leaves on screen.
  const refreshFailure = useRef<string | null>(null);

  const refresh = () => {
    setRefreshes((n) => n + 1);
    const request = latestApi.current.refreshTerms();
    views.track(
      request,
      (fresh) => {
        refreshFailure.current = null;
        setView(fresh);
      },
      (failure) => {
        const text = String(failure);
        refreshFailure.current = text;
        setView((shown) => (shown ? { ...shown, error: text } : shown));
      },
    );
    request.catch(() => {}).finally(() => setRefreshes((n) => n - 1));
  };

  useEffect(() => {
    // A failure carries no list, yet it counts as newer than the cache's answer; when one came
    // first, the cache's answer still becomes the view while no list is shown.
    const cached = latestApi.current.getTerms();
    const fillEmpty = () =>
      cached.then(
        (copy) => {
          const failure = refreshFailure.current;
          const marked = failure === null ? copy : { ...copy, error: failure };
          setView((shown) => shown ?? marked);
        },
        () => {},
      );
    views.track(cached, setView, () => {}, fillEmpty);
    refresh();
    // Loads again only when the version changes.
  }, [views, version]);

  useLayoutEffect(() => {
    if (!focusTarget) return;
    setFocusTarget(null);
    const rows = list.current?.querySelectorAll<HTMLElement>("[data-term-id]") ?? [];
    const target = [...rows].find((li) => li.dataset.termId === focusTarget.id);
    target?.querySelector<HTMLElement>(`[data-control="${focusTarget.control}"]`)?.focus();
  }, [focusTarget]);

  // One action at a time; resolves true when it is done.
  const run = async (key: string, call: () => Promise<TermsView>): Promise<boolean> => {
    setBusyId(key);
    setActionError(null);
    try {
      const request = call();
      views.track(request, setView);
      await request;
      return true;
    } catch (failure) {
      setActionError(String(failure));
      return false;
    } finally {
      setBusyId(null);
    }
  };

  const add = (written: string, spoken: string) => {
    const writtenForm = written.trim();
    if (writtenForm === "") return Promise.resolve(false);
    return run("new", () => latestApi.current.addUserTerm(writtenForm, parseSpokenForms(spoken)));
  };

  const openEditor = (id: string) => {
    setConfirmingId(null);
    setEditingId(id);
  };
  const closeEditor = (id: string) => {
    setEditingId(null);
    setFocusTarget({ id, control: "edit" });
  };
  const save = (term: Term & { id: string }, written: string, spoken: string) => {
    if (written.trim() === "" || busyId !== null) return;
    const patch = editPatch(term, written, spoken);
    if (Object.keys(patch).length === 0) {
      closeEditor(term.id);
      return;
    }
    void run(term.id, () => latestApi.current.updateUserTerm(term.id, patch)).then((done) => {
      if (done) closeEditor(term.id);
    });
  };
  const toggle = (term: Term & { id: string }) => {
    void run(term.id, () => latestApi.current.updateUserTerm(term.id, { enabled: !term.enabled }));
  };
  const askRemove = (id: string) => {
    setEditingId(null);
    setConfirmingId(id);
    setFocusTarget({ id, control: "keep" });
  };
  const keep = (id: string) => {
    setConfirmingId(null);
    setFocusTarget({ id, control: "remove" });
  };
  const remove = (id: string) => {
    void run(id, () => latestApi.current.deleteUserTerm(id)).then((done) => {
      if (done) setConfirmingId(null);
    });
  };

  const terms = view?.terms ?? [];
  const matches = matchTerms(terms, query);
  const shown = shownTerms(matches, query, showAll);
  const full = isLimitReached(view);
  const anyBusy = busyId !== null;

  const row = (term: Term, index: number) => {
    const id = term.id;
    if (id !== null && id !== undefined && id === editingId) {
      return (
        <EditTermRow
          key={`edit-${id}`}
          term={term}
          busy={busyId === id}
          onSave={(written, spoken) => save({ ...term, id }, written, spoken)}
          onCancel={() => closeEditor(id)}
        />
      );
    }
    const hasId = id !== null && id !== undefined;
    return (
      <li
        key={hasId ? id : `no-id-${index}`}
        className={term.enabled ? undefined : "v-term--off"}
        data-term-id={hasId ? id : undefined}
      >
        <span className="v-mono">{term.written_form}</span>
        {term.spoken_forms.length > 0 && <span className="v-muted v-small">{term.spoken_forms.join(", ")}</span>}
        {!term.enabled && <Badge>off</Badge>}
        {hasId &&
          (confirmingId === id ? (
            <span className="v-term-actions">
              <Label>Remove?</Label>
              <LinkButton style={{ color: palette.signal }} disabled={anyBusy} onClick={() => remove(id)}>
                {busyId === id ? "Removing" : "Yes, remove"}
              </LinkButton>
              <LinkButton data-control="keep" disabled={anyBusy} onClick={() => keep(id)}>
                Keep
              </LinkButton>
            </span>
          ) : (
            <span className="v-term-actions">
              <LinkButton data-control="edit" disabled={anyBusy} onClick={() => openEditor(id)}>
                Edit
              </LinkButton>
              <LinkButton disabled={anyBusy} onClick={() => toggle({ ...term, id })}>
                {busyId === id ? "Saving" : term.enabled ? "Turn off" : "Turn on"}
              </LinkButton>
              <LinkButton data-control="remove" disabled={anyBusy} onClick={() => askRemove(id)}>
                Remove
              </LinkButton>
            </span>
          ))}
      </li>
    );
  };

  const refreshing = refreshes > 0;
  const action = (
    <Button variant="ghost" disabled={refreshing} onClick={refresh}>
      {refreshing ? "Refreshing" : "Refresh"}
    </Button>
  );
  const errorLine = { marginBottom: 12 };

  return (
    <Section first={first} label="Dictionary" title="Your terms" action={action}>
      <p className="v-muted v-small" style={{ margin: "0 0 16px", display: "flex", alignItems: "center" }}>
        Words Sayo must write exactly, on every device.
        <InfoTip label="How terms work">
          The written form is what ends up in your text. Spoken forms are the ways you say it when they sound different
          ("i med doc" for iMedDoc). A term that is turned off stays in the list but is not applied. Changes reach every
          device on its next transcription.
        </InfoTip>
      </p>
      <AddTermForm disabled={full || anyBusy} limitReached={full} onAdd={add} />
      {view && (
        <div className="v-row" style={{ paddingTop: 0 }}>
          <span className="v-muted">Terms</span>
          <span className="v-num">{countLine(view)}</span>
        </div>
      )}
      {view?.error && <ErrorText style={errorLine}>{unreachableText(view.error)}</ErrorText>}
      <ErrorText style={errorLine}>{actionError}</ErrorText>
      {view && terms.length === 0 && !view.error && (
        <p className="v-muted v-small">No terms yet. Add the words Sayo gets wrong.</p>
      )}
      {/* Kept while it holds a query, so a filter can always be cleared. */}
      {(terms.length > SEARCH_ABOVE || query !== "") && (
        <TextInput
          type="search"
          placeholder="Find a term"
          aria-label="Find a term"
          value={query}
          style={{ marginBottom: 12 }}
          onChange={(e) => setQuery(e.target.value)}
        />
      )}
      {terms.length > 0 && matches.length === 0 && <p className="v-muted v-small">{noMatchText(query)}</p>}
      {matches.length > 0 && (
        <ul ref={list} className="v-term-list" aria-label="Your terms">
          {shown.map(row)}
        </ul>
      )}
      {offersShowAll(matches, query) && (
        <LinkButton style={{ marginTop: 8 }} onClick={() => setShowAll((all) => !all)}>
          {showAll ? "Show fewer" : `Show all ${matches.length}`}
        </LinkButton>
      )}
    </Section>
  );
}
