/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// One page, one script module, one style sheet; icons are copied from
// public/ as they are. Nothing is inlined, so the page runs under a policy
// without inline scripts or styles.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    include: ["test/**/*.test.ts"],
    environment: "node",
    env: { TZ: "UTC" },
  },
});
