# The two commands a newcomer needs: `make run` and `make test`.
# Both install what they need first through scripts/setup.

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
CMAKE_GEN  := -G Ninja

.PHONY: setup build build-asan build-tsan contract run check format test test-unit test-asan test-tsan \
        test-ui test-e2e test-fuzz bench clean install uninstall

setup:
	@bash scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKS_SANITIZE=ON

# ThreadSanitizer: the core and its tests only (the window's libraries are
# not built with it).
$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_TSAN=ON -DKS_BUILD_APP=OFF

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	@bash scripts/run-app $(BUILD)

# The page's side of the contract with the back end, ui/src/core/contract.gen.ts,
# written from the back end's tables (src/app/contractgen.cpp); the page's type
# check and its tests import it, and the build writes it before the page.
contract: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) --target contract

# Formats, layers and the page's types (scripts/check): a failure says how to fix it.
check: setup contract
	@bash scripts/check

# Rewrites the C++ and TypeScript files in the formats `make check` wants.
format: setup
	find src tests bench -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 | xargs -0 clang-format -i
	cd ui && node_modules/.bin/prettier --no-error-on-unmatched-pattern --write --log-level warn 'src/**/*.ts' 'test/**/*.ts' '*.ts'
	ui/node_modules/.bin/prettier --config ui/.prettierrc.json --write --log-level warn 'tests/e2e/*.mjs' 'tests/e2e/*.js' 'tests/e2e/*.json'

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE e2e

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) -LE e2e

build-tsan: setup $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target core_tests

# The core tests under ThreadSanitizer, but for those tests/tsan-skip.txt
# names (with why). Those that fork run too: their children pass under it.
# Not part of `make test`: its run alone takes about 30 minutes of one
# core's time, and it needs a build of its own.
TSAN_SKIP := $(shell grep -v '^\#' tests/tsan-skip.txt 2>/dev/null | paste -sd'|')
test-tsan: build-tsan
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -L '^core$$' $(if $(TSAN_SKIP),-E '^($(TSAN_SKIP))$$')

test-ui: setup contract
	@if [ -f ui/package.json ]; then cd ui && npm test --silent; fi

test-e2e: build
	@if ls tests/e2e/*.test.mjs >/dev/null 2>&1; then cd $(BUILD) && ctest --output-on-failure -L e2e; fi

# Replays the fuzz corpus, then fuzzes each harness for a few seconds.
test-fuzz: build-asan
	bash tests/fuzz/run.sh 5

# The checks come first; the plain build's unit tests run last so their
# summary closes the output.
test: check test-ui test-e2e test-fuzz test-asan test-unit

bench: build
	@bash bench/run $(BUILD)

# The program, its web-process module, its desktop entry and its icon under
# $(PREFIX) (staged under $(DESTDIR) when given); `make uninstall` removes
# what the last install wrote.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
