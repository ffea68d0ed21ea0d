// The project panel and the terms screen around it: the panel's texts (ages, deep-scan figures,
// origins, the folder row), what each state shows, the 12-term cut, the folder dialog, rescans
// and adds with their errors, answers that arrive out of order, and the screen's two switches.
import { fireEvent, render, screen, within } from "@testing-library/react";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../../test/fakeBridge";
import { testProjectView, testSettings } from "../../test/settings";
import type { ProjectTerm, ProjectTerms, ProjectView, Settings } from "../../types";
import { ageText, deepFigures, folderText, originName } from "./project";
import ProjectTermsPanel from "./ProjectTermsPanel";
import TermsScreen from "./TermsScreen";

const NOW = 1_800_000_000;

const projectTerm = (written: string, origin: ProjectTerm["origin"] = "path", spoken: string[] = []): ProjectTerm => ({
  written_form: written,
  spoken_forms: spoken,
  origin,
});

const project = (terms: ProjectTerm[], over: Partial<ProjectTerms> = {}): ProjectTerms => ({
  root: "/home/zoe/zephyr",
  scanned_at: NOW - 30,
  terms,
  notified: true,
  partial: false,
  deep_scanned_at: null,
  ...over,
});

const view = testProjectView;

const withProject = (terms: ProjectTerm[], over: Partial<ProjectTerms> = {}, outer: Partial<ProjectView> = {}) =>
  view({ project_dir: "/home/zoe/zephyr/src", project: project(terms, over), ...outer });

const many = (n: number) => Array.from({ length: n }, (_, i) => projectTerm(`Name${String(i + 1).padStart(3, "0")}`));

let fake: FakeBridge;
let userTermsChanged: number;

// Scripted answers that each serve one call, in order.
const once = (cmd: string, value: unknown) => fake.hold(cmd).resolve(value);
function failOnce(cmd: string, failure: string) {
  const held = fake.hold(cmd);
  held.promise.catch(() => {});
  held.reject(failure);
}
beforeEach(() => {
  fake = installBridge("main");
  userTermsChanged = 0;
  vi.spyOn(Date, "now").mockReturnValue(NOW * 1000);
});
afterEach(() => {
  uninstallBridge();
  vi.restoreAllMocks();
});

interface PanelOptions {
  scan?: boolean;
  deep?: boolean;
}

async function mountPanel(first: ProjectView | null, { scan = true, deep = true }: PanelOptions = {}) {
  if (first) once("get_project_terms", first);
  const result = render(
    <ProjectTermsPanel
      scanEnabled={scan}
      deepScanEnabled={deep}
      onScanEnabledChange={() => {}}
      onDeepScanEnabledChange={() => {}}
      onUserTermsChanged={() => userTermsChanged++}
    />,
  );
  await settle();
  return result;
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const row = (name: string) => screen.getByText(name, { selector: ".v-muted" }).nextElementSibling?.textContent;
const shownTerms = () =>
  within(screen.getByRole("list", { name: "Project terms" }))
    .getAllByRole("listitem")
    .map((item) => item.querySelector(".v-mono")?.textContent);
const alerts = () => screen.queryAllByRole("alert").map((a) => a.textContent);

describe("texts", () => {
  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1 min ago"],
    [3599, "59 min ago"],
    [3600, "1 h ago"],
    [86399, "23 h ago"],
    [2 * 86400, "2 d ago"],
    [-500, "just now"],
  ])("scanned %i s ago reads %s", (ago, text) => {
    expect(ageText(NOW, NOW - ago)).toBe(text);
  });

  it.each([
    [null, 0, "Finding the most edited files", "Reading git history"],
    [{ files_done: 0, files_total: 0, elapsed_ms: 900 }, 0, "Finding the most edited files", "Reading git history"],
    [{ files_done: 7, files_total: 50, elapsed_ms: 12_400 }, 14, "7 / 50 files, 12 s", "43 files to go"],
    [{ files_done: 49, files_total: 50, elapsed_ms: 12_600 }, 98, "49 / 50 files, 13 s", "1 files to go"],
    [{ files_done: 50, files_total: 50, elapsed_ms: 20_000 }, 100, "50 / 50 files, 20 s", "Merging terms"],
  ])("deep progress %j: %d %%, %s, %s", (progress, percent, status, label) => {
    const figures = deepFigures(progress);
    expect(figures.percent).toBeCloseTo(percent, 9);
    expect([figures.status, figures.label]).toEqual([status, label]);
  });

  it.each([
    ["sayo_terms", ".sayo-terms"],
    ["manifest", "manifest"],
    ["code", "code"],
    ["path", "path"],
    ["src/flux_capacitor", "path"],
  ])("origin %s shows %s", (origin, shown) => {
    expect(originName(origin)).toBe(shown);
  });

  it.each([
    ["a project", withProject([]), false, "/home/zoe/zephyr"],
    ["a folder, idle", view({ project_dir: "/tmp/loose" }), false, "/tmp/loose (no git repository found)"],
    ["a folder while busy", view({ project_dir: "/tmp/loose" }), true, "Scanning"],
    ["a folder while the view scans", view({ project_dir: "/tmp/loose", scanning: true }), false, "Scanning"],
    ["nothing", view(), false, "None chosen"],
    ["no view yet", null, false, "None chosen"],
  ])("the folder row with %s", (_, shown, busy, text) => {
    expect(folderText(shown, busy)).toBe(text);
  });
});

describe("panel", () => {
  it("with the project scan off shows the first switch and its tip, nothing else", async () => {
    await mountPanel(withProject(many(3)), { scan: false });
    expect(screen.getByRole("checkbox", { name: /Read terms from the project I am working in/ })).not.toBeChecked();
    expect(screen.getByRole("button", { name: "How the project scan works" })).toBeInTheDocument();
    expect(screen.queryByRole("checkbox", { name: /Deep scan/ })).toBeNull();
    expect(screen.queryByRole("button", { name: "Choose folder" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Scan again" })).toBeNull();
    expect(screen.queryByText("Project folder")).toBeNull();
    expect(screen.queryByRole("list")).toBeNull();
  });

  it("with neither project nor folder: None chosen, the intro line, no Clear, Scan again disabled", async () => {
    await mountPanel(view());
    expect(row("Project folder")).toBe("None chosen");
    expect(screen.getByText(/Sayo remembers it and rebuilds its terms once a day/)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
    expect(button("Scan again")).toBeDisabled();
    expect(button("Choose folder")).toBeEnabled();
  });

  it("a failed first read leaves the empty state", async () => {
    fake.fail("get_project_terms", "not ready");
    await mountPanel(null);
    expect(row("Project folder")).toBe("None chosen");
    expect(alerts()).toEqual([]);
  });

  it("a folder without a git repository says so and can be scanned again or cleared", async () => {
    await mountPanel(view({ project_dir: "/tmp/loose" }));
    expect(row("Project folder")).toBe("/tmp/loose (no git repository found)Clear");
    expect(button("Scan again")).toBeEnabled();
    expect(screen.queryByText("Terms")).toBeNull();
  });

  it("a partial project of 300 terms shows the first 12, Show all 300, then every term and Show fewer", async () => {
    await mountPanel(withProject(many(300), { partial: true }));
    expect(row("Terms")).toBe("300 (scan cut short)");
    expect(shownTerms()).toEqual(many(12).map((t) => t.written_form));
    fireEvent.click(button("Show all 300"));
    expect(shownTerms()).toHaveLength(300);
    fireEvent.click(button("Show fewer"));
    expect(shownTerms()).toHaveLength(12);
  });

  it.each([
    [12, false],
    [13, true],
  ])("with %i terms the Show all link is %s", async (n, shown) => {
    await mountPanel(withProject(many(n)));
    expect(shownTerms()).toHaveLength(12);
    expect(screen.queryByRole("button", { name: `Show all ${n}` }) !== null).toBe(shown);
  });

  it("each term shows its spoken forms and its origin", async () => {
    await mountPanel(
      withProject([
        projectTerm("kubectl", "sayo_terms", ["kube control", "cube control"]),
        projectTerm("zephyr-widgets", "manifest"),
        projectTerm("renderZorbView", "code", ["render zorb view"]),
        projectTerm("Gearbox", "path"),
      ]),
    );
    const items = within(screen.getByRole("list", { name: "Project terms" })).getAllByRole("listitem");
    expect(items.map((i) => [...i.querySelectorAll(".v-muted, .v-label")].map((e) => e.textContent))).toEqual([
      ["kube control, cube control", ".sayo-terms"],
      ["manifest"],
      ["render zorb view", "code"],
      ["path"],
    ]);
    expect(within(items[0]).getByRole("button", { name: "Add to terms" })).toHaveAttribute(
      "title",
      "Add to my dictionary so it applies in every project and on every device",
    );
  });

  it.each([
    ["the deep scan off", { deep: false }, {}, {}, null],
    ["no deep scan yet", { deep: true }, {}, {}, "Not run yet"],
    ["a finished deep scan", { deep: true }, { deep_scanned_at: NOW - 120 }, {}, "2 terms, 2 min ago"],
    [
      "a running deep scan",
      { deep: true },
      {},
      { deep_scanning: true, deep_progress: { files_done: 7, files_total: 50, elapsed_ms: 12_400 } },
      "7 / 50 files, 12 s",
    ],
  ])("the deep-scan row with %s", async (_, options, over, outer, text) => {
    const terms = [projectTerm("fluxCapacitor", "code"), projectTerm("renderZorbView", "code"), projectTerm("zephyr", "manifest")];
    await mountPanel(withProject(terms, over, outer), options);
    if (text === null) expect(screen.queryByText("Deep scan")).toBeNull();
    else expect(row("Deep scan")).toBe(text);
  });

  it("follows a running deep scan from each announcement, then shows its result", async () => {
    await mountPanel(withProject([], {}, { deep_scanning: true }));
    let bar = screen.getByRole("progressbar", { name: "Deep scan progress" });
    expect(bar).toHaveAttribute("aria-valuenow", "0");
    expect(screen.getByText("Reading git history")).toBeInTheDocument();

    once(
      "get_project_terms",
      withProject([], {}, { deep_scanning: true, deep_progress: { files_done: 7, files_total: 50, elapsed_ms: 12_400 } }),
    );
    fake.emit("project-terms-changed");
    await settle();
    bar = screen.getByRole("progressbar", { name: "Deep scan progress" });
    expect(bar).toHaveAttribute("aria-valuenow", "14");
    expect(screen.getByText("43 files to go")).toBeInTheDocument();

    once("get_project_terms", withProject([projectTerm("renderZorbView", "code")], { deep_scanned_at: NOW }));
    fake.emit("project-terms-changed");
    await settle();
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(row("Deep scan")).toBe("1 terms, just now");
    expect(fake.callsOf("get_project_terms")).toHaveLength(3);
  });

  it("stops listening when it goes", async () => {
    const { unmount } = await mountPanel(view());
    expect(fake.listenerCount("project-terms-changed")).toBe(1);
    unmount();
    await settle();
    expect(fake.listenerCount("project-terms-changed")).toBe(0);
  });
});

describe("folder and rescan", () => {
  it("opens the folder dialog and sets the picked folder, busy meanwhile", async () => {
    await mountPanel(view());
    fake.reply("plugin:dialog|open", "/home/zoe/zephyr/src");
    const answer = fake.hold("set_project_dir");
    fireEvent.click(button("Choose folder"));
    await settle();
    expect(fake.callsOf("plugin:dialog|open")).toEqual([
      { options: { directory: true, multiple: false, title: "Choose a project folder" } },
    ]);
    expect(fake.callsOf("set_project_dir")).toEqual([{ dir: "/home/zoe/zephyr/src" }]);
    expect(button("Choose folder")).toBeDisabled();
    expect(button("Scanning")).toBeDisabled();
    answer.resolve(withProject([projectTerm("zephyr", "manifest")]));
    await settle();
    expect(row("Project folder")).toBe("/home/zoe/zephyr" + "Clear");
    expect(shownTerms()).toEqual(["zephyr"]);
    expect(button("Scan again")).toBeEnabled();
  });

  it("a cancelled dialog changes nothing and shows nothing", async () => {
    await mountPanel(view());
    fake.reply("plugin:dialog|open", null);
    fireEvent.click(button("Choose folder"));
    await settle();
    expect(fake.callsOf("set_project_dir")).toEqual([]);
    expect(alerts()).toEqual([]);
    expect(button("Choose folder")).toBeEnabled();
  });

  it.each([
    ["a folder change", "set_project_dir", "Choose folder", "cannot save settings: disk full"],
    ["a rescan", "rescan_project", "Scan again", "project scan failed"],
    ["clearing the folder", "set_project_dir", "Clear", "cannot save settings: read-only"],
  ])("a failed %s shows its text and keeps the view", async (_, command, label, failure) => {
    await mountPanel(withProject([projectTerm("zephyr", "manifest")]));
    fake.reply("plugin:dialog|open", "/elsewhere");
    failOnce(command, failure);
    fireEvent.click(button(label));
    await settle();
    expect(alerts()).toEqual([failure]);
    expect(shownTerms()).toEqual(["zephyr"]);
    expect(button("Choose folder")).toBeEnabled();
    // The next action clears it.
    fake.reply("rescan_project", withProject([projectTerm("zephyr", "manifest")]));
    fireEvent.click(button("Scan again"));
    await settle();
    expect(alerts()).toEqual([]);
  });

  it("Clear sets no folder", async () => {
    await mountPanel(view({ project_dir: "/tmp/loose" }));
    fake.reply("set_project_dir", view());
    fireEvent.click(button("Clear"));
    await settle();
    expect(fake.callsOf("set_project_dir")).toEqual([{ dir: null }]);
    expect(row("Project folder")).toBe("None chosen");
  });
});

describe("answers out of order", () => {
  it("an announcement's read answering after a rescan's newer view is dropped", async () => {
    await mountPanel(withProject([projectTerm("old")]));
    const stale = fake.hold("get_project_terms");
    fake.emit("project-terms-changed");
    fake.reply("rescan_project", withProject([projectTerm("fresh")]));
    fireEvent.click(button("Scan again"));
    await settle();
    expect(shownTerms()).toEqual(["fresh"]);
    stale.resolve(withProject([projectTerm("old")]));
    await settle();
    expect(shownTerms()).toEqual(["fresh"]);
  });

  it("a rescan answering after a newer read has the view read again", async () => {
    await mountPanel(withProject([projectTerm("old")]));
    const scan = fake.hold("rescan_project");
    fireEvent.click(button("Scan again"));
    once("get_project_terms", withProject([projectTerm("newest")]));
    fake.emit("project-terms-changed");
    await settle();
    expect(shownTerms()).toEqual(["newest"]);
    const reads = fake.callsOf("get_project_terms").length;
    once("get_project_terms", withProject([projectTerm("newest")]));
    scan.resolve(withProject([projectTerm("scanned")]));
    await settle();
    expect(fake.callsOf("get_project_terms").length).toBe(reads + 1);
    expect(shownTerms()).toEqual(["newest"]);
  });
});

describe("add to terms", () => {
  it("adds the written and spoken forms, marks it added and tells the screen; others wait meanwhile", async () => {
    await mountPanel(withProject([projectTerm("kubectl", "sayo_terms", ["kube control"]), projectTerm("zephyr")]));
    const answer = fake.hold("add_user_term");
    const items = within(screen.getByRole("list", { name: "Project terms" })).getAllByRole("listitem");
    fireEvent.click(within(items[0]).getByRole("button", { name: "Add to terms" }));
    await settle();
    expect(fake.callsOf("add_user_term")).toEqual([{ writtenForm: "kubectl", spokenForms: ["kube control"] }]);
    expect(within(items[0]).getByRole("button", { name: "Adding" })).toBeDisabled();
    expect(within(items[1]).getByRole("button", { name: "Add to terms" })).toBeDisabled();
    answer.resolve({ terms: [], count: 1, limit: 500, fetched_at: NOW, error: null });
    await settle();
    expect(within(items[0]).getByText("added")).toBeInTheDocument();
    expect(within(items[0]).queryByRole("button")).toBeNull();
    expect(within(items[1]).getByRole("button", { name: "Add to terms" })).toBeEnabled();
    expect(userTermsChanged).toBe(1);
  });

  it("a failed add reads Could not add {form}: {failure} and keeps the link", async () => {
    await mountPanel(withProject([projectTerm("zephyr")]));
    fake.fail("add_user_term", "Your dictionary is full (500 terms).");
    fireEvent.click(button("Add to terms"));
    await settle();
    expect(alerts()).toEqual(["Could not add zephyr: Your dictionary is full (500 terms)."]);
    expect(button("Add to terms")).toBeEnabled();
    expect(userTermsChanged).toBe(0);
  });
});

describe("terms screen", () => {
  const settings = testSettings;
  const terms = { terms: [], count: 0, limit: 500, fetched_at: NOW, error: null };

  async function mountScreen(saved: Settings | null) {
    let back = 0;
    if (saved) fake.reply("get_settings", saved);
    else fake.fail("get_settings", "settings unreadable");
    fake.reply("get_terms", terms).reply("refresh_terms", terms);
    once("get_project_terms", withProject([projectTerm("zephyr")]));
    render(<TermsScreen onBack={() => back++} />);
    await settle();
    return () => back;
  }

  it("shows Loading project settings until the settings are read, and after a failure", async () => {
    const backs = await mountScreen(null);
    expect(screen.getByText("Loading project settings")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Terms" })).toBeInTheDocument();
    fireEvent.click(button("Back"));
    expect(backs()).toBe(1);
  });

  it("each switch saves one field and shows the saved value; a failure shows its text and keeps it", async () => {
    await mountScreen(settings());
    const deep = screen.getByRole("checkbox", { name: /Deep scan/ });
    expect(deep).not.toBeChecked();
    once("update_settings", settings({ deep_scan_enabled: true }));
    fireEvent.click(deep);
    await settle();
    expect(fake.callsOf("update_settings")).toEqual([{ patch: { deep_scan_enabled: true } }]);
    expect(screen.getByRole("checkbox", { name: /Deep scan/ })).toBeChecked();

    failOnce("update_settings", "cannot save settings: disk full");
    fireEvent.click(screen.getByRole("checkbox", { name: /Read terms from the project/ }));
    await settle();
    expect(fake.callsOf("update_settings")[1]).toEqual({ patch: { project_scan_enabled: false } });
    expect(screen.getByRole("checkbox", { name: /Read terms from the project/ })).toBeChecked();
    expect(alerts()).toEqual(["cannot save settings: disk full"]);
  });

  // The note opens on hover, so a stray click on it is likely: it must not reach the switch.
  it.each([
    ["How the project scan works", "Read terms from the project I am working in"],
    ["How the deep scan works", "Deep scan: also read the code in the most edited files"],
  ])("clicking the open note of %s leaves its switch and the settings alone", async (tip, name) => {
    await mountScreen(settings({ deep_scan_enabled: true }));
    const glyph = button(tip);
    fireEvent.click(glyph);
    expect(glyph).toHaveAttribute("aria-expanded", "true");
    fireEvent.click(document.getElementById(glyph.getAttribute("aria-describedby")!)!);
    fireEvent.click(glyph);
    await settle();
    expect(fake.callsOf("update_settings")).toEqual([]);
    expect(screen.getByRole("checkbox", { name })).toBeChecked();
  });

  it("a project term added to the dictionary has the dictionary loaded again, cache then refresh", async () => {
    await mountScreen(settings());
    expect(fake.callsOf("get_terms")).toHaveLength(1);
    expect(fake.callsOf("refresh_terms")).toHaveLength(1);
    fake.reply("add_user_term", { ...terms, count: 1 });
    fireEvent.click(button("Add to terms"));
    await settle();
    expect(fake.callsOf("get_terms")).toHaveLength(2);
    expect(fake.callsOf("refresh_terms")).toHaveLength(2);
  });
});
