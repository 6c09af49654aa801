// The page's layers: main -> app -> dom -> core, imports only downwards.
// `core` is pure (it runs in Vitest without a DOM): no document, no window,
// nor anything else the browser gives.
// Formatting is Prettier's; these rules keep only the layering.
import tseslint from "typescript-eslint";

const layer = (...names) => names.flatMap((n) => [`./${n}`, `./${n}/*`, `**/${n}`, `**/${n}/*`]);

// The same layers reached another way: `import("../app/state")` at run time,
// or `import("../app/state").ViewState` as a type.
const importsOf = (names, message) => {
  const path = `/(^|\\/)(${names.join("|")})(\\/|$)/`;
  return [
    { selector: `ImportExpression[source.value=${path}]`, message },
    { selector: `TSImportType[argument.literal.value=${path}]`, message },
  ];
};

const BROWSER = "core is pure: what the browser gives belongs to dom/ or app/.";
const CORE_ONLY = "core imports only core: pass what it needs in.";
const DOM_ONLY = "dom imports only dom and core: pass a callback in.";

export default [
  {
    files: ["src/**/*.ts"],
    languageOptions: { parser: tseslint.parser },
  },
  {
    files: ["src/core/**/*.ts"],
    rules: {
      "no-restricted-imports": ["error", { patterns: [{ group: layer("dom", "app", "main"), message: CORE_ONLY }] }],
      "no-restricted-syntax": ["error", ...importsOf(["dom", "app", "main"], CORE_ONLY)],
      "no-restricted-globals": [
        "error",
        { name: "document", message: "core is pure: the DOM belongs to dom/." },
        { name: "window", message: "core is pure: the window belongs to dom/ or app/." },
        ...["localStorage", "sessionStorage", "navigator", "location", "self", "globalThis"].map((name) => ({
          name,
          message: BROWSER,
        })),
      ],
    },
  },
  {
    files: ["src/dom/**/*.ts"],
    rules: {
      "no-restricted-imports": ["error", { patterns: [{ group: layer("app", "main"), message: DOM_ONLY }] }],
      "no-restricted-syntax": ["error", ...importsOf(["app", "main"], DOM_ONLY)],
    },
  },
];
