// The dictionary manager: reading spoken forms, the search and the 25-entry cut, the count
// against the limit, and every action with its errors, against the real IPC wrappers and a
// fake bridge.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import * as ipc from "../../ipc";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../../test/fakeBridge";
import type { Term, TermsView } from "../../types";
import { countLine, editPatch, matchTerms, parseSpokenForms, shownTerms } from "./dictionary";
import TermsManager, { type TermsApi } from "./TermsManager";

const api: TermsApi = {
  getTerms: ipc.getTerms,
  refreshTerms: ipc.refreshTerms,
  addUserTerm: ipc.addUserTerm,
  updateUserTerm: ipc.updateUserTerm,
  deleteUserTerm: ipc.deleteUserTerm,
};

const term = (written: string, over: Partial<Term> = {}): Term => ({
  id: `id-${written}`,
  written_form: written,
  spoken_forms: [],
  enabled: true,
  source: "user",
  ...over,
});

const view = (terms: Term[], over: Partial<TermsView> = {}): TermsView => ({
  terms,
  count: terms.length,
  limit: 500,
  fetched_at: 1700000000,
  error: null,
  ...over,
});

const many = (n: number) => Array.from({ length: n }, (_, i) => term(`Term${String(i + 1).padStart(2, "0")}`));

let fake: FakeBridge;
beforeEach(() => {
  fake = installBridge("main");
});
afterEach(uninstallBridge);

// get_terms answers `cached`, refresh_terms answers `fresh` (the same list when not given).
async function mount(cached: TermsView | null, fresh: TermsView | null = cached, props: { version?: number } = {}) {
  if (cached) fake.reply("get_terms", cached);
  if (fresh) fake.reply("refresh_terms", fresh);
  const result = render(<TermsManager api={api} first {...props} />);
  await settle();
  return result;
}

const list = () => within(screen.getByRole("list", { name: "Your terms" }));
const rowOf = (written: string) => within(list().getByText(written).closest("li")!);
const addForm = () => within(screen.getByRole("form", { name: "Add a term" }));
const alerts = () => screen.queryAllByRole("alert").map((a) => a.textContent);

function type(input: HTMLElement, text: string) {
  fireEvent.change(input, { target: { value: text } });
}

describe("logic", () => {
  it.each([
    ["a, B | b\nc, ,d, e, f", ["a", "B", "c", "d", "e"]],
    ["  kube control |cube control ", ["kube control", "cube control"]],
    ["", []],
    [" , | \n", []],
    ["Ünïcode, ÜNÏCODE", ["Ünïcode"]],
  ])("spoken forms %j read as %j", (text, forms) => {
    expect(parseSpokenForms(text)).toEqual(forms);
  });

  it("search: a written form or a spoken form containing the trimmed query, in any case", () => {
    const terms = [term("iMedDoc"), term("Kubernetes", { spoken_forms: ["cube medic"] }), term("Zorb")];
    expect(matchTerms(terms, "  MED ").map((t) => t.written_form)).toEqual(["iMedDoc", "Kubernetes"]);
    expect(matchTerms(terms, "   ")).toHaveLength(3);
  });

  it.each([
    ["", false, 25],
    ["", true, 30],
    [" ", false, 30],
    ["term", false, 30],
  ])("30 matches with query %j and show all %s show %i", (query, showAll, count) => {
    expect(shownTerms(many(30), query, showAll)).toHaveLength(count);
  });

  it.each([
    [view([...many(7), ...many(3).map((t) => ({ ...t, id: `${t.id}-off`, enabled: false }))]), "10 / 500, 7 on"],
    [view(many(10)), "10 / 500"],
    [view(many(5), { limit: 3 }), "5 / 3"],
    [view(many(4), { count: 6 }), "6 / 500, 4 on"],
  ])("count line %#: %s", (v, text) => {
    expect(countLine(v)).toBe(text);
  });

  it.each([
    ["nothing changed", " iMedDoc ", "i med doc, eye med doc", {}],
    ["only the order of the spoken forms", "iMedDoc", "eye med doc, i med doc", { spoken_forms: ["eye med doc", "i med doc"] }],
    ["the written form, trimmed", "  iMedDocs ", "i med doc,eye med doc", { written_form: "iMedDocs" }],
    ["spoken forms cleared", "iMedDoc", " ", { spoken_forms: [] }],
  ])("an edit where %s sends %j", (_, written, spoken, patch) => {
    const t = term("iMedDoc", { spoken_forms: ["i med doc", "eye med doc"] });
    expect(editPatch(t, written, spoken)).toEqual(patch);
  });
});

describe("loading", () => {
  it("shows the cached copy at once, then the service's answer", async () => {
    const refresh = fake.hold("refresh_terms");
    await mount(view([term("Cached")]), null);
    expect(list().getByText("Cached")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Refreshing" })).toBeDisabled();
    refresh.resolve(view([term("Fresh")]));
    await settle();
    expect(list().getByText("Fresh")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Refresh" })).toBeEnabled();
  });

  it("a view carrying an error shows the cached list under the unreachable line, without the empty line", async () => {
    await mount(view([]), view([], { error: "network error: connection refused" }));
    expect(alerts()).toEqual(["Could not reach Sayo (network error: connection refused). Showing the last copy."]);
    expect(screen.queryByText("No terms yet. Add the words Sayo gets wrong.")).toBeNull();
  });

  it("an empty dictionary says so", async () => {
    await mount(view([]));
    expect(screen.getByText("No terms yet. Add the words Sayo gets wrong.")).toBeInTheDocument();
    expect(screen.getByText("0 / 500")).toBeInTheDocument();
  });

  it("a failed refresh before any view leaves the list empty with no error line; after one it marks the view", async () => {
    fake.fail("get_terms", "boom").fail("refresh_terms", "channel closed");
    await mount(null, null);
    expect(alerts()).toEqual([]);
    expect(screen.queryByText(/No terms yet/)).toBeNull();
    expect(screen.queryByText(/\/ 500/)).toBeNull();
  });

  it("a refresh call that fails keeps the shown list with the failure as its error", async () => {
    fake.fail("refresh_terms", "channel closed");
    await mount(view([term("Kept")]), null);
    expect(list().getByText("Kept")).toBeInTheDocument();
    expect(alerts()).toEqual(["Could not reach Sayo (channel closed). Showing the last copy."]);
  });

  it("shows the cached list, marked, when the refresh's failure arrives before it", async () => {
    const cached = fake.hold("get_terms");
    fake.fail("refresh_terms", "channel closed");
    await mount(null, null);
    cached.resolve(view([term("Cached")]));
    await settle();
    expect(list().getByText("Cached")).toBeInTheDocument();
    expect(alerts()).toEqual(["Could not reach Sayo (channel closed). Showing the last copy."]);
  });

  it("loads again, cache then refresh, whenever the version changes", async () => {
    const { rerender } = await mount(view([term("A")]));
    rerender(<TermsManager api={api} first version={1} />);
    await settle();
    expect(fake.names()).toEqual(["get_terms", "refresh_terms", "get_terms", "refresh_terms"]);
  });

  it("an old refresh answering after a newer action never replaces the newer list", async () => {
    const slow = fake.hold("refresh_terms");
    await mount(view([term("Old")]), null);
    fake.reply("add_user_term", view([term("Old"), term("New")]));
    type(addForm().getByRole("textbox", { name: "Written form" }), "New");
    fireEvent.submit(screen.getByRole("form", { name: "Add a term" }));
    await settle();
    expect(list().getByText("New")).toBeInTheDocument();
    slow.resolve(view([term("Old")]));
    await settle();
    expect(list().getByText("New")).toBeInTheDocument();
  });
});

describe("list", () => {
  it.each([
    [8, false],
    [9, true],
  ])("with %i terms the search is offered: %s", async (n, offered) => {
    await mount(view(many(n)));
    expect(screen.queryByRole("searchbox", { name: "Find a term" }) !== null).toBe(offered);
  });

  it("with 30 terms: 25 rows and Show all 30, Show fewer, blanks in the search show all and hide the link", async () => {
    await mount(view(many(30)));
    const search = screen.getByRole("searchbox", { name: "Find a term" });
    expect(list().getAllByRole("listitem")).toHaveLength(25);
    fireEvent.click(screen.getByRole("button", { name: "Show all 30" }));
    expect(list().getAllByRole("listitem")).toHaveLength(30);
    fireEvent.click(screen.getByRole("button", { name: "Show fewer" }));
    expect(list().getAllByRole("listitem")).toHaveLength(25);
    type(search, "  ");
    expect(list().getAllByRole("listitem")).toHaveLength(30);
    expect(screen.queryByRole("button", { name: /Show all/ })).toBeNull();
    type(search, " zzz ");
    expect(screen.getByText('No term matches "zzz".')).toBeInTheDocument();
    expect(screen.queryByRole("list", { name: "Your terms" })).toBeNull();
  });

  it("with 9 terms the search finds a written form and a spoken form", async () => {
    await mount(view([...many(7), term("iMedDoc"), term("Kubernetes", { spoken_forms: ["cube medic"] })]));
    type(screen.getByRole("searchbox", { name: "Find a term" }), "med");
    expect(list().getAllByRole("listitem").map((li) => li.firstChild!.textContent)).toEqual(["iMedDoc", "Kubernetes"]);
  });

  it("keeps the search field while its query filters the list, also once the terms drop to 8", async () => {
    await mount(view([...many(7), term("iMedDoc"), term("iMedDocs")]));
    type(screen.getByRole("searchbox", { name: "Find a term" }), "med");
    fake.reply("delete_user_term", view([...many(7), term("iMedDoc")]));
    fireEvent.click(rowOf("iMedDocs").getByRole("button", { name: "Remove" }));
    fireEvent.click(rowOf("iMedDocs").getByRole("button", { name: "Yes, remove" }));
    await settle();
    expect(list().getAllByRole("listitem").map((li) => li.firstChild!.textContent)).toEqual(["iMedDoc"]);
    type(screen.getByRole("searchbox", { name: "Find a term" }), "");
    expect(list().getAllByRole("listitem")).toHaveLength(8);
    expect(screen.queryByRole("searchbox", { name: "Find a term" })).toBeNull();
  });

  it("a switched-off term is greyed with an off badge; a term without id has no actions", async () => {
    await mount(view([term("Off", { enabled: false, spoken_forms: ["of", "orf"] }), term("Loose", { id: null })]));
    const off = list().getByText("Off").closest("li")!;
    expect(off).toHaveClass("v-term--off");
    expect(within(off).getByText("of, orf")).toBeInTheDocument();
    expect(within(off).getByText("off")).toHaveClass("v-badge");
    expect(within(off).getByRole("button", { name: "Turn on" })).toBeInTheDocument();
    expect(rowOf("Loose").queryAllByRole("button")).toEqual([]);
    expect(screen.getByText("2 / 500, 1 on")).toBeInTheDocument();
  });
});

describe("the limit", () => {
  it.each([
    ["count equal to the limit", view(many(3), { limit: 3 }), true],
    ["count above the limit", view(many(5), { limit: 3 }), true],
    ["count below the limit", view(many(2), { limit: 3 }), false],
  ])("%s: form disabled %s", async (_, v, full) => {
    await mount(v);
    const written = addForm().getByRole("textbox", { name: "Written form" });
    expect(written).toHaveProperty("disabled", full);
    expect(screen.queryByText("Your dictionary is full. Remove a term before adding another.") !== null).toBe(full);
    expect(screen.getByText(`${v.count} / 3`)).toBeInTheDocument();
  });
});

describe("actions", () => {
  it("adds the trimmed written form with the parsed spoken forms and empties the fields", async () => {
    await mount(view([]));
    const written = addForm().getByRole("textbox", { name: "Written form" });
    const spoken = addForm().getByRole("textbox", { name: "Spoken forms" });
    const submit = addForm().getByRole("button", { name: "Add term" });
    expect(written).toHaveAttribute("maxlength", "120");
    expect(written).toHaveAttribute("spellcheck", "false");
    type(written, "   ");
    expect(submit).toBeDisabled();
    type(written, "  Kubernetes \n");
    type(spoken, "cube, Cube | cubes");
    const held = fake.hold("add_user_term");
    fireEvent.submit(screen.getByRole("form", { name: "Add a term" }));
    expect(addForm().getByRole("button", { name: "Adding" })).toBeDisabled();
    expect(written).toBeDisabled();
    held.resolve(view([term("Kubernetes", { spoken_forms: ["cube", "cubes"] })]));
    await settle();
    expect(fake.callsOf("add_user_term")).toEqual([{ writtenForm: "Kubernetes", spokenForms: ["cube", "cubes"] }]);
    expect(written).toHaveValue("");
    expect(spoken).toHaveValue("");
    expect(list().getByText("cube, cubes")).toBeInTheDocument();
  });

  it("a failed add keeps the fields and shows the service's text; the next action clears it", async () => {
    await mount(view([term("A")]));
    const written = addForm().getByRole("textbox", { name: "Written form" });
    type(written, "Bad");
    fake.fail("add_user_term", "The written form has already been taken.");
    fireEvent.submit(screen.getByRole("form", { name: "Add a term" }));
    await settle();
    expect(alerts()).toEqual(["The written form has already been taken."]);
    expect(written).toHaveValue("Bad");
    fake.reply("update_user_term", view([term("A", { enabled: false })]));
    fireEvent.click(rowOf("A").getByRole("button", { name: "Turn off" }));
    await settle();
    expect(alerts()).toEqual([]);
  });

  it("switches a term off with a patch of enabled alone, every link disabled meanwhile", async () => {
    await mount(view([term("A"), term("B")]));
    const held = fake.hold("update_user_term");
    fireEvent.click(rowOf("A").getByRole("button", { name: "Turn off" }));
    expect(rowOf("A").getByRole("button", { name: "Saving" })).toBeDisabled();
    for (const link of list().getAllByRole("button")) expect(link).toBeDisabled();
    expect(addForm().getByRole("textbox", { name: "Written form" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Refresh" })).toBeEnabled();
    held.resolve(view([term("A", { enabled: false }), term("B")]));
    await settle();
    expect(fake.callsOf("update_user_term")).toEqual([{ id: "id-A", patch: { enabled: false } }]);
    expect(rowOf("A").getByRole("button", { name: "Turn on" })).toBeEnabled();
  });

  it("edits in the row: focus on the written form, nothing changed closes without a call, focus back on Edit", async () => {
    await mount(view([term("iMedDoc", { spoken_forms: ["i med doc"] })]));
    fireEvent.click(rowOf("iMedDoc").getByRole("button", { name: "Edit" }));
    const form = within(screen.getByRole("form", { name: "Edit iMedDoc" }));
    expect(document.activeElement).toBe(form.getByRole("textbox", { name: "Written form" }));
    expect(form.getByRole("textbox", { name: "Spoken forms" })).toHaveValue("i med doc");
    fireEvent.submit(screen.getByRole("form", { name: "Edit iMedDoc" }));
    await settle();
    expect(fake.callsOf("update_user_term")).toEqual([]);
    expect(screen.queryByRole("form", { name: "Edit iMedDoc" })).toBeNull();
    expect(document.activeElement).toBe(rowOf("iMedDoc").getByRole("button", { name: "Edit" }));
  });

  it("a saved edit sends only what changed and closes; a failed one stays open with the error", async () => {
    await mount(view([term("iMedDoc", { spoken_forms: ["i med doc"] })]));
    fireEvent.click(rowOf("iMedDoc").getByRole("button", { name: "Edit" }));
    const form = () => within(screen.getByRole("form", { name: "Edit iMedDoc" }));
    type(form().getByRole("textbox", { name: "Written form" }), "   ");
    expect(form().getByRole("button", { name: "Save" })).toBeDisabled();
    type(form().getByRole("textbox", { name: "Written form" }), "iMedDocs");
    fake.fail("update_user_term", "network error: timed out");
    fireEvent.submit(screen.getByRole("form", { name: "Edit iMedDoc" }));
    await settle();
    expect(alerts()).toEqual(["network error: timed out"]);
    expect(form().getByRole("textbox", { name: "Written form" })).toHaveValue("iMedDocs");
    expect(fake.callsOf("update_user_term")).toEqual([{ id: "id-iMedDoc", patch: { written_form: "iMedDocs" } }]);
  });

  it("removal asks first; Keep closes the question, a failure leaves it open, Yes removes", async () => {
    await mount(view([term("A"), term("B")]));
    fireEvent.click(rowOf("A").getByRole("button", { name: "Edit" }));
    fireEvent.click(rowOf("B").getByRole("button", { name: "Remove" }));
    // Asking to remove closes the open editor.
    expect(screen.queryByRole("form", { name: "Edit A" })).toBeNull();
    expect(rowOf("B").getByText("Remove?")).toBeInTheDocument();
    expect(document.activeElement).toBe(rowOf("B").getByRole("button", { name: "Keep" }));
    fireEvent.click(rowOf("B").getByRole("button", { name: "Keep" }));
    expect(rowOf("B").queryByText("Remove?")).toBeNull();
    expect(document.activeElement).toBe(rowOf("B").getByRole("button", { name: "Remove" }));

    fireEvent.click(rowOf("B").getByRole("button", { name: "Remove" }));
    const refused = fake.hold("delete_user_term");
    fireEvent.click(rowOf("B").getByRole("button", { name: "Yes, remove" }));
    refused.reject("client error: unexpected status 409 Conflict: locked");
    await settle();
    expect(alerts()).toEqual(["client error: unexpected status 409 Conflict: locked"]);
    expect(rowOf("B").getByText("Remove?")).toBeInTheDocument();
    // Opening an editor closes the question.
    fireEvent.click(rowOf("A").getByRole("button", { name: "Edit" }));
    expect(rowOf("B").queryByText("Remove?")).toBeNull();
    fireEvent.click(within(screen.getByRole("form", { name: "Edit A" })).getByRole("button", { name: "Cancel" }));

    fireEvent.click(rowOf("B").getByRole("button", { name: "Remove" }));
    const held = fake.hold("delete_user_term");
    fireEvent.click(rowOf("B").getByRole("button", { name: "Yes, remove" }));
    expect(rowOf("B").getByRole("button", { name: "Removing" })).toBeDisabled();
    await act(async () => held.resolve(view([term("A")])));
    await settle();
    expect(fake.callsOf("delete_user_term").at(-1)).toEqual({ id: "id-B" });
    expect(list().queryByText("B")).toBeNull();
  });

  it("an editor stays open across a refresh while its term keeps its id", async () => {
    await mount(view([term("A")]));
    fireEvent.click(rowOf("A").getByRole("button", { name: "Edit" }));
    fake.reply("refresh_terms", view([term("Z"), term("A")]));
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await settle();
    expect(screen.getByRole("form", { name: "Edit A" })).toBeInTheDocument();
  });
});
