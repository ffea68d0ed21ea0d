// Page tests in a real browser: the built pages served from 127.0.0.1, Debian's Chromium driven by
// playwright-core, and a fake native side under the real page bridge (src/host/bridge.js).
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";

const here = dirname(fileURLToPath(import.meta.url));
export const webDir = resolve(here, "..");
const bridgeSource = readFileSync(resolve(webDir, "../src/host/bridge.js"), "utf8");

// The commands the native side answers, from the table the build writes from its registry
// (src/test/commandTable.ts reads the same file for the component tests).
function knownCommands() {
  const path = process.env.SAYO_COMMAND_TABLE || resolve(webDir, "../build/generated/command_table.json");
  if (!existsSync(path)) {
    throw new Error(`the native command table ${path} does not exist: build the native side first, or set SAYO_COMMAND_TABLE`);
  }
  const table = JSON.parse(readFileSync(path, "utf8"));
  return [...table.commands.map((c) => c.name), ...table.plugin_commands];
}
const known = knownCommands();

export const SIZES = {
  main: { width: 640, height: 720 },
  toast: { width: 380, height: 96 },
  review: { width: 560, height: 360 },
  waveform: { width: 520, height: 64 },
};

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".png": "image/png",
  ".ico": "image/x-icon",
};

// Where the build and the screenshots go: the build folder's test folder under CTest.
export function outputDir() {
  const dir = process.env.SAYO_PAGETEST_OUT || mkdtempSync(join(tmpdir(), "sayo-pages-"));
  mkdirSync(join(dir, "screenshots"), { recursive: true });
  // Browser profiles left by an interrupted run.
  for (const name of readdirSync(dir)) {
    if (name.startsWith("profile-")) rmSync(join(dir, name), { recursive: true, force: true });
  }
  return dir;
}

export async function buildPages(outDir) {
  const dist = join(outDir, "dist");
  rmSync(dist, { recursive: true, force: true });
  await build({ root: webDir, logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
  return dist;
}

// Serves the build with the asset table's fallback: a path that names no file serves the page.
export function serve(dist) {
  const server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    if (path.length > 1 && path.endsWith("/")) path = path.slice(0, -1);
    if (path === "/") path = "/index.html";
    const candidates = [path, `${path}.html`, `${path}/index.html`, "/index.html"];
    for (const candidate of candidates) {
      const file = normalize(join(dist, candidate));
      if (!file.startsWith(dist + sep)) continue;
      try {
        if (!statSync(file).isFile()) continue;
      } catch {
        continue;
      }
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(readFileSync(file));
      return;
    }
    res.writeHead(404).end();
  });
  return new Promise((resolveServer) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolveServer({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export async function launch(outDir) {
  const profile = mkdtempSync(join(outDir, "profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: SIZES.main,
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its scripts: a native message handler that records every call and
// answers from a script, then the real page bridge with the window's label. The handler copies
// each message with the structured-clone rules, as the web view does, so a function in the
// arguments fails here as it would there. A command the native side lacks is refused with its text.
function fakeNative({ label, replies, bridge, known }) {
  const calls = [];
  const answers = { ...replies };
  window.__native = { calls, answers };
  window.webkit = {
    messageHandlers: {
      sayo: {
        postMessage(message) {
          let copy;
          try {
            copy = structuredClone(message);
          } catch (error) {
            return Promise.reject(error);
          }
          calls.push(JSON.parse(JSON.stringify(copy)));
          if (!known.includes(copy.cmd)) return Promise.resolve({ ok: false, error: `command ${copy.cmd} not found` });
          const answer = answers[copy.cmd];
          if (!answer) return Promise.resolve({ ok: true, value: null });
          if (answer.pending) return new Promise(() => {});
          if ("error" in answer) return Promise.resolve({ ok: false, error: answer.error });
          return Promise.resolve({ ok: true, value: answer.value });
        },
      },
    },
  };
  new Function(bridge.replace(/__LABEL__/g, JSON.stringify(label)))();
}

// Opens the page as the window `label` at that window's size. Every request the page makes is
// recorded; anything not addressed to the local server is refused.
export async function openWindow(env, label, { replies = {}, reducedMotion = "no-preference" } = {}) {
  const page = await env.context.newPage();
  const requests = [];
  const problems = [];
  page.on("request", (r) => requests.push(r.url()));
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  await page.route(
    (url) => !url.href.startsWith(`${env.origin}/`),
    (route) => route.abort(),
  );
  await page.setViewportSize(SIZES[label] ?? SIZES.main);
  await page.emulateMedia({ reducedMotion });
  const unknown = Object.keys(replies).filter((cmd) => !known.includes(cmd));
  if (unknown.length) throw new Error(`the native side has no command ${unknown.join(", ")} to script`);
  await page.addInitScript(fakeNative, { label, replies, bridge: bridgeSource, known });
  await page.goto(`${env.origin}/`);
  return { page, requests, problems };
}

export const calls = (page) => page.evaluate(() => window.__native.calls);

export async function callsOf(page, cmd) {
  return (await calls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
}

export function emit(page, event, payload) {
  return page.evaluate(([e, p]) => window.__sayo.__event(e, p), [event, payload]);
}

export function sendLevel(page, channelRef, value) {
  const id = Number(String(channelRef).split(":")[1]);
  return page.evaluate(([i, v]) => window.__sayo.__channel(i, v), [id, value]);
}

export async function waitForCall(page, cmd, count = 1) {
  await page.waitForFunction(
    ([c, n]) => window.__native.calls.filter((x) => x.cmd === c).length >= n,
    [cmd, count],
    { timeout: 5000 },
  );
}

// Taken once the screen's entry animation has ended, so the picture shows the settled page.
export async function screenshot(page, env, name) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.animationName === "sayo-rise")
        .map((a) => a.finished),
    ),
  );
  await page.screenshot({ path: join(env.outDir, "screenshots", `${name}.png`) });
}
