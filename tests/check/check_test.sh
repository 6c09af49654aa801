#!/usr/bin/env bash
# Each check of scripts/check passes on a clean tree and fails, naming the
# fault, on a tree with one deliberate violation. The trees are small fixtures
# made here; the page's tools come from the checkout's ui/node_modules.
#
#   tests/check/check_test.sh SOURCE_DIR
set -uo pipefail
src="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

clean_tree() {  # dir
  local t="$1"
  mkdir -p "$t/src/core" "$t/src/platform_linux" "$t/src/app" "$t/ui/src/core" "$t/ui/src/dom" "$t/ui/src/app"
  cp "$src/.clang-format" "$t/"
  cp "$src/ui/eslint.config.js" "$src/ui/.prettierrc.json" "$t/ui/"
  printf '{ "compilerOptions": { "strict": true, "noEmit": true, "lib": ["ES2022", "DOM"], "types": [], "skipLibCheck": true }, "include": ["src"] }\n' >"$t/ui/tsconfig.json"
  ln -s "$src/ui/node_modules" "$t/ui/node_modules"
  printf '#include "core/model.hpp"\n\nint answer() { return 42; }\n' >"$t/src/core/model.cpp"
  printf '#include "core/model.hpp"\n#include "platform_linux/source.hpp"\n' >"$t/src/app/app.cpp"
  printf '#include "core/model.hpp"\n' >"$t/src/platform_linux/source.cpp"
  printf 'export const answer = 42;\n' >"$t/ui/src/core/view.ts"
  printf 'import { answer } from "../core/view";\n\nexport const shown = () => document.title + answer;\n' >"$t/ui/src/dom/pane.ts"
  printf 'import { shown } from "../dom/pane";\n\nexport const title = shown();\nexport type Title = string;\n' >"$t/ui/src/app/state.ts"
}

failures=0
expect() {  # name, want ("pass" or a text the failure must print), tree
  local name="$1" want="$2" tree="$3" out rc
  out=$("$src/scripts/check" --root "$tree" 2>&1)
  rc=$?
  if [ "$want" = pass ]; then
    [ $rc -eq 0 ] && return
    echo "FAIL $name: the clean tree failed the check:"; echo "$out"
  else
    [ $rc -ne 0 ] && grep -qF -- "$want" <<<"$out" && return
    echo "FAIL $name: exit $rc, wanted a failure saying \"$want\":"; echo "$out"
  fi
  failures=$((failures + 1))
}

clean_tree "$work/clean"
expect clean pass "$work/clean"

# name | file in the tree | its text | what the failure says
cases=(
  "cpp-format|src/core/model.cpp|int  answer( ){return 42;}\n|src/core/model.cpp"
  "core-includes-app|src/core/paths.cpp|#include \"app/app.hpp\"\n|src/core may include only"
  "core-includes-platform|src/core/paths.cpp|#include \"../platform_linux/source.hpp\"\n|src/core may include only"
  "core-includes-app-through-core|src/core/paths.cpp|#include \"core/../app/events.hpp\"\n|src/core may include only"
  "core-includes-platform-by-its-path|src/core/paths.cpp|#include <./core/../../src/platform_linux/source.hpp>\n|src/core may include only"
  "bare-expected|src/app/app.cpp|#include <expected>\n#include <string>\n\nstd::expected<int, std::string> answer();\n|may be dropped unread"
  "platform-includes-app|src/platform_linux/trash.cpp|#include \"app/app.hpp\"\n|src/platform_linux may not include"
  "platform-includes-app-through-itself|src/platform_linux/trash.cpp|#include \"./../app/app.hpp\"\n|src/platform_linux may not include"
  "ts-format|ui/src/core/view.ts|export const answer   =   42\n|not formatted"
  "ui-core-imports-dom|ui/src/core/rows.ts|import { shown } from \"../dom/pane\";\n\nexport const rows = shown;\n|core imports only core"
  "ui-core-imports-app|ui/src/core/rows.ts|import { title } from \"../app/state\";\n\nexport const rows = title;\n|core imports only core"
  "ui-core-imports-app-at-run-time|ui/src/core/rows.ts|export const rows = () => import(\"../app/state\");\n|core imports only core"
  "ui-core-imports-an-app-type|ui/src/core/rows.ts|export type Rows = import(\"../app/state\").Title;\n|core imports only core"
  "ui-core-uses-document|ui/src/core/rows.ts|export const rows = () => document.title;\n|core is pure"
  "ui-core-uses-storage|ui/src/core/rows.ts|export const rows = () => localStorage.length;\n|core is pure"
  "ui-core-uses-navigator|ui/src/core/rows.ts|export const rows = () => navigator.language;\n|core is pure"
  "ui-core-uses-location|ui/src/core/rows.ts|export const rows = () => location.href;\n|core is pure"
  "ui-core-uses-self|ui/src/core/rows.ts|export const rows = () => self.name;\n|core is pure"
  "ui-core-uses-global-document|ui/src/core/rows.ts|export const rows = () => globalThis.document.title;\n|core is pure"
  "ui-dom-imports-app-at-run-time|ui/src/dom/toast.ts|export const toast = () => import(\"../app/state\");\n|dom imports only dom and core"
  "ui-core-uses-window|ui/src/core/rows.ts|export const rows = () => window.innerWidth;\n|core is pure"
  "ui-dom-imports-app|ui/src/dom/toast.ts|import { title } from \"../app/state\";\n\nexport const toast = title;\n|dom imports only dom and core"
  "ui-type-error|ui/src/core/view.ts|export const answer: number = \"42\";\n|does not type-check"
  "ui-contract-missing|ui/src/core/rows.ts|import { ENTRY_HIDDEN } from \"./contract.gen\";\n\nexport const rows = ENTRY_HIDDEN;\n|contract.gen.ts is missing"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name file text want <<<"$c"
  tree="$work/$name"
  clean_tree "$tree"
  printf "$text" >"$tree/$file"
  expect "$name" "$want" "$tree"
done

[ $failures -eq 0 ] && echo "check_test: every check passes clean and fails on its violation"
exit $((failures > 0))
