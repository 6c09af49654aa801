import { defineConfig } from "vite";

// The PDF frame's two scripts, each one classic script file under dist/pdf/:
// the frame's document has an opaque origin, so it can load only plain
// scripts from the embedded files (a module script would need a CORS answer).
// The mode chooses the parser ("--mode worker") or the renderer ("--mode frame").
export default defineConfig(({ mode }) => {
  const part = mode === "worker" ? "worker" : "frame";
  return {
    base: "/",
    publicDir: false,
    build: {
      outDir: "dist/pdf",
      emptyOutDir: false,
      target: "es2022",
      minify: true,
      lib: {
        entry: `src/pdf/${part}.ts`,
        formats: ["iife"],
        name: part === "worker" ? "ksPdfWorker" : "ksPdfFrame",
        fileName: () => `${part}.js`,
      },
      rollupOptions: { output: { inlineDynamicImports: true } },
    },
  };
});
