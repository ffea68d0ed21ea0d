// The review window's page: counts, copy and edit states, the keyboard, new transcripts.
import { act, fireEvent, render, screen } from "@testing-library/react";
import Review, { countCharacters, countsLine, countWords } from "./Review";
import { FakeBridge, installBridge, settle, uninstallBridge } from "../../test/fakeBridge";

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  fake = installBridge("review");
});
afterEach(() => {
  vi.useRealTimers();
  uninstallBridge();
});

const area = () => screen.getByRole("textbox", { name: "Transcript" }) as HTMLTextAreaElement;
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
// The status line as a reader finds it, and the copy button by its name.
const STATUSES = [
  "Copied to the clipboard",
  "Edited. Copy to update the clipboard",
  "On the clipboard and typed at your cursor",
  "On the clipboard, not typed",
];
const status = () => STATUSES.filter((text) => screen.queryByText(text)).join();
const primary = () => screen.getByRole("button", { name: /^Copy (again|edits)$/ });
const writes = () => fake.callsOf("plugin:clipboard-manager|write_text");

async function mount(latest: string | null) {
  fake.reply("get_latest_transcript", latest);
  const view = render(<Review />);
  await settle();
  return view;
}

it.each<[string, number, number, string]>([
  ["hello", 1, 5, "1 word, 5 characters"],
  ["  two  words ", 2, 13, "2 words, 13 characters"],
  ["", 0, 0, "0 words, 0 characters"],
  [" \n\t ", 0, 4, "0 words, 4 characters"],
  ["line one\nline two", 4, 17, "4 words, 17 characters"],
  ["naïve café", 2, 10, "2 words, 10 characters"],
  ["👍 ok", 2, 5, "2 words, 5 characters"],
])("%j counts %i words and %i characters", (text, words, chars, line) => {
  expect(countWords(text)).toBe(words);
  expect(countCharacters(text)).toBe(chars);
  expect(countsLine(text)).toBe(line);
});

it("loads the latest transcript with the caret at the start", async () => {
  await mount("The quick brown fox");
  advance(20);
  expect(area().value).toBe("The quick brown fox");
  expect(area().selectionStart).toBe(0);
  expect(area().selectionEnd).toBe(0);
  expect(screen.getByText("4 words, 19 characters")).toHaveClass("v-label", "v-num");
  expect(status()).toBe("On the clipboard and typed at your cursor");
  expect(primary()).toHaveTextContent("Copy again");
});

it("shows an empty text when there is no transcript yet or the call fails", async () => {
  fake.fail("get_latest_transcript", "boom");
  render(<Review />);
  await settle();
  expect(area().value).toBe("");
  expect(screen.getByText("0 words, 0 characters")).toBeInTheDocument();
});

it("editing, copying and the 1200 ms copied state, restarted by a second copy", async () => {
  await mount("teh cat");
  fireEvent.change(area(), { target: { value: "the cat" } });
  expect(status()).toBe("Edited. Copy to update the clipboard");
  expect(primary()).toHaveTextContent("Copy edits");

  fireEvent.click(primary());
  await settle();
  expect(writes()).toStrictEqual([{ text: "the cat" }]);
  expect(status()).toBe("Copied to the clipboard");
  expect(primary()).toHaveTextContent("Copy again");

  advance(1000);
  fireEvent.click(primary());
  await settle();
  advance(1000);
  expect(status()).toBe("Copied to the clipboard");
  advance(200);
  expect(status()).toBe("On the clipboard and typed at your cursor");
});

it("a failed clipboard write changes nothing", async () => {
  await mount("x");
  fireEvent.change(area(), { target: { value: "xy" } });
  fake.fail("plugin:clipboard-manager|write_text", "clipboard unavailable");
  fireEvent.click(primary());
  await settle();
  expect(status()).toBe("Edited. Copy to update the clipboard");
  expect(primary()).toHaveTextContent("Copy edits");
});

it.each<[string, () => void, string]>([
  ["a newer transcript arrives", () => fake.emit("review-text", "second"), "On the clipboard and typed at your cursor"],
  ["the text is edited", () => fireEvent.change(area(), { target: { value: "first, edited" } }), "Edited. Copy to update the clipboard"],
])("a copy that finishes after %s does not claim the shown text was copied", async (_when, meanwhile, shown) => {
  await mount("first");
  const held = fake.hold("plugin:clipboard-manager|write_text");
  fireEvent.click(primary());
  await settle();
  meanwhile();
  held.resolve(null);
  await settle();
  expect(writes()).toStrictEqual([{ text: "first" }]);
  expect(status()).toBe(shown);
});

it("a new transcript replaces the text and drops unsaved edits", async () => {
  await mount("first");
  fireEvent.change(area(), { target: { value: "first, edited" } });
  fake.emit("review-text", "second <script>alert(1)</script>");
  expect(area().value).toBe("second <script>alert(1)</script>");
  expect(status()).toBe("On the clipboard and typed at your cursor");
  expect(document.querySelector("script")).toBeNull();
});

it("a latest-transcript answer arriving after an event does not replace the newer text", async () => {
  const held = fake.hold("get_latest_transcript");
  render(<Review />);
  await settle();
  fake.emit("review-text", "newer");
  held.resolve("older");
  await settle();
  expect(area().value).toBe("newer");
});

describe("keyboard", () => {
  it.each([
    ["Control", { ctrlKey: true }],
    ["Command", { metaKey: true }],
  ])("%s+Enter copies and suppresses the line break", async (_n, mods) => {
    await mount("abc");
    const event = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, ...mods });
    area().dispatchEvent(event);
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(writes()).toStrictEqual([{ text: "abc" }]);
  });

  it("Enter alone keeps its default and copies nothing", async () => {
    await mount("abc");
    const event = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    area().dispatchEvent(event);
    await settle();
    expect(event.defaultPrevented).toBe(false);
    expect(writes()).toHaveLength(0);
  });

  it("Escape hides the window even from inside the text area; so does Close", async () => {
    await mount("abc");
    const event = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    area().dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await settle();
    expect(fake.callsOf("plugin:window|hide")).toStrictEqual([{ label: "review" }, { label: "review" }]);
    expect(area().value).toBe("abc");
  });
});

it("a transcript that was not typed says so until the next one is typed", async () => {
  await mount("first");
  const done = (injector: string) => ({
    event: "transcription_done",
    text: "x",
    chars: 1,
    seconds: 1,
    tier: "free",
    remaining_free_seconds: 0,
    balance_cents: 0,
    session_id: "s",
    injector,
  });
  fake.emit("review-text", "sent again");
  fake.emit("transcription-done", done("none"));
  expect(status()).toBe("On the clipboard, not typed");
  fake.emit("review-text", "typed one");
  fake.emit("transcription-done", done("direct"));
  expect(status()).toBe("On the clipboard and typed at your cursor");
});
