// The page's layers: main -> app -> dom -> core, imports only downwards.
// `core` is pure (it runs in Vitest without a DOM): no document, no window.
// Formatting is Prettier's; these rules keep only the layering.
import tseslint from "typescript-eslint";

const layer = (...names) => names.flatMap((n) => [`./${n}`, `./${n}/*`, `**/${n}`, `**/${n}/*`]);

export default [
  {
    files: ["src/**/*.ts"],
    languageOptions: { parser: tseslint.parser },
  },
  {
    files: ["src/core/**/*.ts"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            { group: layer("dom", "app", "main"), message: "core imports only core: pass what it needs in." },
          ],
        },
      ],
      "no-restricted-globals": [
        "error",
        { name: "document", message: "core is pure: the DOM belongs to dom/." },
        { name: "window", message: "core is pure: the window belongs to dom/ or app/." },
      ],
    },
  },
  {
    files: ["src/dom/**/*.ts"],
    rules: {
      "no-restricted-imports": [
        "error",
        { patterns: [{ group: layer("app", "main"), message: "dom imports only dom and core: pass a callback in." }] },
      ],
    },
  },
];
