// The terms read from the user's code project: the two scan switches, the folder, a rescan, the
// running deep scan file by file, and the terms with where each came from, any of which can be
// copied into the user's dictionary. The view is fetched again on every "project-terms-changed".
import { useEffect, useState, type CSSProperties, type ReactNode } from "react";
import { Button, ErrorText, InfoTip, Label, LinkButton, Progress, Section } from "../../ui/brand";
import { useLatestReply } from "../../hooks/latestReply";
import { useEvent } from "../../hooks/useEvent";
import { addUserTerm, chooseProjectFolder, getProjectTerms, rescanProject, setProjectDir } from "../../ipc";
import type { ProjectTerm, ProjectView } from "../../types";
import { ageText, deepFigures, deepRowText, folderText, nowSecs, originName, SHOWN_PROJECT_TERMS } from "./project";

export interface ProjectTermsPanelProps {
  scanEnabled: boolean;
  deepScanEnabled: boolean;
  onScanEnabledChange: (enabled: boolean) => void;
  onDeepScanEnabledChange: (enabled: boolean) => void;
  onUserTermsChanged: () => void;
}

const ADD_TITLE = "Add to my dictionary so it applies in every project and on every device";

function Row({ name, children }: { name: string; children: ReactNode }) {
  return (
    <div className="v-row">
      <span className="v-muted v-small">{name}</span>
      <span className="v-mono v-small">{children}</span>
    </div>
  );
}

interface ScanSwitchProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  tipLabel: string;
  style: CSSProperties;
  children: ReactNode;
}

// A switch with its explanation beside the label, not inside it: the note opens on hover, and a
// click on it must not flip the switch.
function ScanSwitch({ label, checked, onChange, tipLabel, style, children }: ScanSwitchProps) {
  return (
    <div style={{ display: "flex", alignItems: "center", ...style }}>
      <label className="v-check">
        <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
        {label}
      </label>
      <InfoTip label={tipLabel}>{children}</InfoTip>
    </div>
  );
}

export default function ProjectTermsPanel(props: ProjectTermsPanelProps) {
  const { scanEnabled, deepScanEnabled, onScanEnabledChange, onDeepScanEnabledChange, onUserTermsChanged } = props;
  const [view, setView] = useState<ProjectView | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [showAll, setShowAll] = useState(false);
  const [added, setAdded] = useState<ReadonlySet<string>>(new Set());
  const [adding, setAdding] = useState<string | null>(null);
  // Announcements and actions both answer the whole view; a scan that answered after a quicker
  // fetch has the view read again.
  const views = useLatestReply();
  const fetchView = () => views.track(getProjectTerms(), setView, () => {});

  useEffect(fetchView, [views]);
  useEvent("project-terms-changed", fetchView);

  const act = async (call: () => Promise<ProjectView>) => {
    setBusy(true);
    try {
      const request = call();
      views.track(request, setView, undefined, fetchView);
      await request;
    } catch (failure) {
      setError(String(failure));
    } finally {
      setBusy(false);
    }
  };

  const chooseFolder = async () => {
    setError(null);
    let picked: string | null;
    try {
      picked = await chooseProjectFolder();
    } catch (failure) {
      setError(String(failure));
      return;
    }
    if (picked === null) return;
    await act(() => setProjectDir(picked));
  };
  const clearFolder = () => {
    setError(null);
    void act(() => setProjectDir(null));
  };
  const rescan = () => {
    setError(null);
    void act(rescanProject);
  };

  const addTerm = async (term: ProjectTerm) => {
    setAdding(term.written_form);
    setError(null);
    try {
      await addUserTerm(term.written_form, term.spoken_forms);
      setAdded((held) => new Set(held).add(term.written_form));
      onUserTermsChanged();
    } catch (failure) {
      setError(`Could not add ${term.written_form}: ${String(failure)}`);
    } finally {
      setAdding(null);
    }
  };

  const project = view?.project ?? null;
  const dir = view?.project_dir ?? null;
  const terms = project?.terms ?? [];
  const shown = showAll ? terms : terms.slice(0, SHOWN_PROJECT_TERMS);
  const now = nowSecs();

  const action = scanEnabled && (
    <div style={{ display: "flex", flexWrap: "wrap", gap: 10 }}>
      <Button variant="ghost" disabled={busy} onClick={() => void chooseFolder()}>
        Choose folder
      </Button>
      <Button variant="ghost" disabled={busy || (!project && dir === null)} onClick={rescan}>
        {busy ? "Scanning" : "Scan again"}
      </Button>
    </div>
  );

  return (
    <Section label="Project" title="Terms from your code" action={action || undefined}>
      <ScanSwitch
        style={{ marginBottom: 12 }}
        label="Read terms from the project I am working in"
        checked={scanEnabled}
        onChange={onScanEnabledChange}
        tipLabel="How the project scan works"
      >
        Choose the folder of the project you dictate in. Sayo finds its git root and reads names only: the manifest name
        and dependencies, folder and file names two levels deep, and a <span className="v-mono">.sayo-terms</span> file
        if you keep one. The list is rebuilt once a day, stays on this machine and travels only with your audio.
      </ScanSwitch>
      {scanEnabled && (
        <>
          <ScanSwitch
            style={{ marginBottom: 16 }}
            label="Deep scan: also read the code in the most edited files"
            checked={deepScanEnabled}
            onChange={onDeepScanEnabledChange}
            tipLabel="How the deep scan works"
          >
            Off by default because it opens source files. Sayo reads the 50 files git history shows are edited most,
            keeps only the parts of identifiers that repeat across them (product names, internal services, acronyms like
            HL7), and skips strings, comments, secrets and generated files. Runs in the background for up to 30 seconds;
            the list still stays on this machine.
          </ScanSwitch>
          <div className="v-list" style={{ marginBottom: 16 }}>
            <Row name="Project folder">
              {folderText(view, busy)}
              {dir !== null && (
                <LinkButton style={{ marginLeft: 12 }} disabled={busy} onClick={clearFolder}>
                  Clear
                </LinkButton>
              )}
            </Row>
            {project && (
              <Row name="Terms">
                <span className="v-num">
                  {terms.length}
                  {project.partial && " (scan cut short)"}
                </span>
              </Row>
            )}
            {project && <Row name="Scanned">{ageText(now, project.scanned_at)}</Row>}
            {project && deepScanEnabled && view && (
              <Row name="Deep scan">
                <span className="v-num">{deepRowText(view, now)}</span>
              </Row>
            )}
          </div>
          {view?.deep_scanning && (
            <Progress
              style={{ marginBottom: 16 }}
              pct={deepFigures(view.deep_progress).percent}
              ariaLabel="Deep scan progress"
              label={deepFigures(view.deep_progress).label}
            />
          )}
          {!project && dir === null && (
            <p className="v-muted v-small">
              Choose the folder of the project you dictate in. Sayo remembers it and rebuilds its terms once a day.
            </p>
          )}
          <ErrorText style={{ marginBottom: 12 }}>{error}</ErrorText>
          {terms.length > 0 && (
            <ul className="v-term-list" aria-label="Project terms">
              {shown.map((term) => (
                <li key={term.written_form}>
                  <span className="v-mono">{term.written_form}</span>
                  {term.spoken_forms.length > 0 && (
                    <span className="v-muted v-small">{term.spoken_forms.join(", ")}</span>
                  )}
                  <span className="v-term-actions">
                    <Label>{originName(term.origin)}</Label>
                    {added.has(term.written_form) ? (
                      <Label>added</Label>
                    ) : (
                      <LinkButton title={ADD_TITLE} disabled={adding !== null} onClick={() => void addTerm(term)}>
                        {adding === term.written_form ? "Adding" : "Add to terms"}
                      </LinkButton>
                    )}
                  </span>
                </li>
              ))}
            </ul>
          )}
          {terms.length > SHOWN_PROJECT_TERMS && (
            <LinkButton style={{ marginTop: 8 }} onClick={() => setShowAll((all) => !all)}>
              {showAll ? "Show fewer" : `Show all ${terms.length}`}
            </LinkButton>
          )}
        </>
      )}
    </Section>
  );
}
