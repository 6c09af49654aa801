/// <reference types="vitest/config" />
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { defineConfig, type Plugin } from "vite";
import { setProblem } from "./src/core/setcheck";

// The icon-set list the page reads holds only the sets whose drawings pass
// the check; a set that fails is left out with a warning, never offered.
function checkIconSets(): Plugin {
  let root = "";
  return {
    name: "check-icon-sets",
    apply: "build",
    configResolved(config) {
      root = `${config.root}/${config.build.outDir}/icons/sets`;
    },
    closeBundle() {
      const listPath = `${root}/sets.json`;
      if (!existsSync(listPath)) return;
      const read = (path: string) => (existsSync(`${root}/${path}`) ? readFileSync(`${root}/${path}`, "utf8") : null);
      const ids: unknown = JSON.parse(readFileSync(listPath, "utf8"));
      const kept: string[] = [];
      for (const id of Array.isArray(ids) ? ids : []) {
        const why = typeof id === "string" ? setProblem(id, read) : "not an id";
        if (why === null) kept.push(id as string);
        else this.warn(`icon set ${String(id)} left out: ${why}`);
      }
      writeFileSync(listPath, JSON.stringify(kept));
    },
  };
}

// One page, one start-up script module and one style sheet, plus the script
// files the page reads only when first needed (the language tables but
// English); icons are copied from public/ as they are. Nothing is inlined,
// so the page runs under a policy without inline scripts or styles.
export default defineConfig({
  base: "/",
  plugins: [checkIconSets()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ["test/**/*.test.ts"],
    environment: "node",
    env: { TZ: "UTC" },
  },
});
