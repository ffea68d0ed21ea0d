// The native command table as the build writes it (tests/commands/command_table.cpp): every
// system command with its thread and argument keys, and the framework and plugin commands the
// host answers. Tests read it instead of a copy, so a change to the native registry reaches
// them with the next build. SAYO_COMMAND_TABLE names the file (CTest sets it); without it the
// default build folder's copy is used.
import { existsSync, readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export type ArgType = "string" | "boolean" | "u32" | "string[]" | "object" | "channel";

export interface ArgSpec {
  key: string;
  type: ArgType;
  required: boolean;
}

export interface CommandSpec {
  name: string;
  runs: "sync" | "async";
  args: ArgSpec[];
}

export interface CommandTable {
  commands: CommandSpec[];
  plugin_commands: string[];
  plugin_windows: string[];
}

const here = dirname(fileURLToPath(import.meta.url));

export function commandTablePath(): string {
  return process.env.SAYO_COMMAND_TABLE || resolve(here, "../../../build/generated/command_table.json");
}

function load(): CommandTable {
  const path = commandTablePath();
  if (!existsSync(path)) {
    throw new Error(
      `the native command table ${path} does not exist: build the native side first (scripts/build), ` +
        "or point SAYO_COMMAND_TABLE at the build's generated/command_table.json",
    );
  }
  return JSON.parse(readFileSync(path, "utf8")) as CommandTable;
}

export const commandTable: CommandTable = load();

export const systemCommands: ReadonlyMap<string, CommandSpec> = new Map(
  commandTable.commands.map((c) => [c.name, c]),
);

export function isKnownCommand(cmd: string): boolean {
  return systemCommands.has(cmd) || commandTable.plugin_commands.includes(cmd);
}

// What the native side answers for a call, before the command runs: a refusal text, or null
// when the call reaches the command. System commands check their declared arguments the way the
// native argument reader does; an argument the command does not declare, which the native side
// would drop without a word, is refused here so that a misspelt key fails the test.
export function refusal(cmd: string, args: Record<string, unknown> | undefined): string | null {
  if (!isKnownCommand(cmd)) return `command ${cmd} not found`;
  const spec = systemCommands.get(cmd);
  if (!spec) return null;
  const payload = args ?? {};
  for (const key of Object.keys(payload)) {
    if (!spec.args.some((a) => a.key === key)) return `command ${cmd} has no argument ${key}`;
  }
  for (const arg of spec.args) {
    const value = payload[arg.key];
    if (value === undefined || value === null) {
      if (arg.required) return `command ${cmd} missing required key ${arg.key}`;
      continue;
    }
    if (!hasType(value, arg.type)) {
      return `invalid args \`${arg.key}\` for command \`${cmd}\`: invalid type: ${describe(value)}, expected ${arg.type}`;
    }
  }
  return null;
}

function hasType(value: unknown, type: ArgType): boolean {
  switch (type) {
    case "string":
      return typeof value === "string";
    case "boolean":
      return typeof value === "boolean";
    case "u32":
      return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 0xffffffff;
    case "string[]":
      return Array.isArray(value) && value.every((v) => typeof v === "string");
    case "object":
      return typeof value === "object" && value !== null && !Array.isArray(value);
    case "channel":
      return typeof value === "string" && value.startsWith("__CHANNEL__:");
  }
}

function describe(value: unknown): string {
  if (typeof value === "boolean") return `boolean \`${value}\``;
  if (typeof value === "number") return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``;
  if (typeof value === "string") return `string ${JSON.stringify(value)}`;
  return Array.isArray(value) ? "sequence" : "map";
}
