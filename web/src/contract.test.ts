// The page IPC layer against the native command table, which the build writes from the native
// registry: every wrapper names a registered command and sends exactly the arguments it declares,
// every command called by name elsewhere is registered, and the fake bridge refuses what the
// native side refuses. A misspelt or missing command fails here instead of in the app.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { invoke } from "./host/core";
import * as ipc from "./ipc";
import { commandTable, isKnownCommand, refusal, systemCommands } from "./test/commandTable";
import { FakeBridge, installBridge, uninstallBridge } from "./test/fakeBridge";
import { WRAPPER_CALLS, wrapperOf } from "./test/ipcCalls";

const srcDir = dirname(fileURLToPath(import.meta.url));

// Page sources, without tests and test support.
function pageSources(dir = srcDir): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "test" ? [] : pageSources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// Every command a page names as a string literal: invoke("x", ...) or invoke<T>("x", ...).
function namedCalls(): Array<{ file: string; cmd: string }> {
  const found: Array<{ file: string; cmd: string }> = [];
  for (const file of pageSources()) {
    const text = readFileSync(file, "utf8");
    for (const match of text.matchAll(/\binvoke(?:<[^()]*?>)?\(\s*"([^"]+)"/g)) {
      found.push({ file: relative(srcDir, file), cmd: match[1] });
    }
  }
  return found;
}

// No page calls these (the engine's tray items, set-up and the output bridge use them natively).
const NOT_CALLED_BY_PAGES = ["pause_recording", "resume_recording", "sweep_tmp", "show_waveform_popover", "hide_waveform_popover"];

let fake: FakeBridge;
beforeEach(() => {
  fake = installBridge("main");
});
afterEach(() => uninstallBridge());

describe("the native command table", () => {
  it("is the registry's: the system's commands, each with its thread and arguments", () => {
    for (const command of commandTable.commands) expect(["sync", "async"]).toContain(command.runs);
    expect(systemCommands.get("get_terms")?.runs).toBe("sync");
    expect(systemCommands.get("add_user_term")).toEqual({
      name: "add_user_term",
      runs: "async",
      args: [
        { key: "writtenForm", type: "string", required: true },
        { key: "spokenForms", type: "string[]", required: false },
      ],
    });
    expect(commandTable.plugin_commands).toContain("plugin:dialog|open");
  });
});

describe("every wrapper of the page IPC layer", () => {
  it("has a sample call", () => {
    const wrappers = Object.entries(ipc)
      .filter(([, value]) => typeof value === "function")
      .map(([name]) => name)
      .sort();
    expect([...new Set(WRAPPER_CALLS.map(wrapperOf))].sort()).toEqual(wrappers);
  });

  it.each(WRAPPER_CALLS)("%s sends what the native command declares", async (_name, call, cmd, args) => {
    expect(refusal(cmd, args)).toBeNull();
    await call();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });
});

describe("commands the pages call by name", () => {
  it("are all registered", () => {
    const calls = namedCalls();
    expect(calls.length).toBeGreaterThanOrEqual(new Set(WRAPPER_CALLS.map(wrapperOf)).size);
    expect(calls.filter(({ cmd }) => !isKnownCommand(cmd))).toEqual([]);
  });

  it("are named only in ipc.ts: no other page code calls native code but through the framework's interface", () => {
    expect([...new Set(namedCalls().map(({ file }) => file))]).toEqual(["ipc.ts"]);
    const callers = pageSources()
      .map((file) => relative(srcDir, file))
      .filter((file) => file !== "ipc.ts" && !file.startsWith("host/"))
      .filter((file) => /from "(\.\.?\/)+host\/core"/.test(readFileSync(join(srcDir, file), "utf8")));
    expect(callers).toEqual([]);
  });

  it("reach every native command but those no page calls", () => {
    const called = new Set(namedCalls().map(({ cmd }) => cmd));
    const unreached = commandTable.commands.map((c) => c.name).filter((name) => !called.has(name));
    expect(unreached.sort()).toEqual([...NOT_CALLED_BY_PAGES].sort());
  });
});

describe("the fake bridge refuses what the native side refuses", () => {
  it.each<[string, string, Record<string, unknown> | undefined, string]>([
    ["an unknown command", "get_term", undefined, "command get_term not found"],
    ["an unknown plugin command", "plugin:dialog|save", { options: {} }, "command plugin:dialog|save not found"],
    ["a missing required key", "add_user_term", { spokenForms: [] }, "command add_user_term missing required key writtenForm"],
    ["a required key sent as null", "delete_user_term", { id: null }, "command delete_user_term missing required key id"],
    [
      "a value of the wrong type",
      "add_user_term",
      { writtenForm: "Sayo", spokenForms: "say oh" },
      'invalid args `spokenForms` for command `add_user_term`: invalid type: string "say oh", expected string[]',
    ],
    ["a key the command does not read", "add_user_term", { writtenForm: "Sayo", spokenform: [] }, "command add_user_term has no argument spokenform"],
  ])("%s", async (_name, cmd, args, text) => {
    await expect(invoke(cmd, args)).rejects.toBe(text);
  });

  it("accepts an optional key left out or null", async () => {
    await expect(invoke("set_project_dir", { dir: null })).resolves.toBeNull();
    await expect(invoke("add_user_term", { writtenForm: "Sayo" })).resolves.toBeNull();
  });

  it("will not be scripted for a command the native side lacks", () => {
    expect(() => fake.reply("get_term", null)).toThrow("the native side has no command get_term to script");
  });
});
