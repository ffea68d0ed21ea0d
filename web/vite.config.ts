/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The two fixed web origins (the service's web pages and the product web site) are build settings.
const webOrigin = process.env.SAYO_WEB_ORIGIN || "https://sayo.app";
const siteOrigin = process.env.SAYO_SITE_ORIGIN || "https://sayo.so";

// The build output is embedded into the executable and served from sayo-app://localhost/.
export default defineConfig({
  plugins: [react()],
  base: "/",
  define: {
    __SAYO_WEB_ORIGIN__: JSON.stringify(webOrigin),
    __SAYO_SITE_ORIGIN__: JSON.stringify(siteOrigin),
  },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    sourcemap: false,
    // Fonts stay separate files under /assets/, never inlined into the stylesheet.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["src/test-setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // CTest runs these beside the native suites; a loaded machine makes the longer roads slow.
    testTimeout: 30000,
  },
});
