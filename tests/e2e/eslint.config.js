// The end-to-end tests' lint: the faults a type check does not see (names
// the type check resolves: tsconfig.json). Formatting is Prettier's, as the
// page's is.
const faults = [
  "for-direction",
  "getter-return",
  "no-async-promise-executor",
  "no-compare-neg-zero",
  "no-cond-assign",
  "no-constant-binary-expression",
  "no-constant-condition",
  "no-dupe-else-if",
  "no-dupe-keys",
  "no-duplicate-case",
  "no-empty-pattern",
  "no-fallthrough",
  "no-irregular-whitespace",
  "no-loss-of-precision",
  "no-self-assign",
  "no-self-compare",
  "no-sparse-arrays",
  "no-unmodified-loop-condition",
  "no-unreachable",
  "no-unsafe-finally",
  "no-unsafe-negation",
  "no-unsafe-optional-chaining",
  "no-unused-labels",
  "no-unused-private-class-members",
  "no-useless-backreference",
  "require-yield",
  "use-isnan",
  "valid-typeof",
];

export default [
  {
    files: ["**/*.mjs", "**/*.js"],
    languageOptions: { ecmaVersion: 2024, sourceType: "module" },
    rules: {
      ...Object.fromEntries(faults.map((rule) => [rule, "error"])),
      "no-unused-vars": ["error", { args: "none", caughtErrors: "none", varsIgnorePattern: "^_" }],
    },
  },
];
