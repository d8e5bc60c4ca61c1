# Velmora: `make run` builds and starts the program, `make test` builds and runs every test,
# then the unit and HTTP tests again in a tree built with AddressSanitizer and
# UndefinedBehaviorSanitizer, the HTTP tests and the short soak runs in a tree built with
# ThreadSanitizer, then each fuzz target for a few seconds. Both install the Debian
# packages that are missing first. `make format` formats the project's C++ sources and
# `make lint` checks them with clang-tidy.
# Warnings of the project's own code stop the build.

BUILD ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDI ?= 10
ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: run test test-asan test-tsan test-fuzz build build-asan build-tsan build-fuzz dipendenze dipendenze-test \
	configura configura-asan configura-tsan configura-fuzz npm-e2e format lint pulisci

run: dipendenze build
	./$(BUILD)/velmora $(ARGS)

test: dipendenze-test build npm-e2e
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory test-fuzz
	$(MAKE) --no-print-directory lint

# Only the unit and HTTP tests: the sanitizers watch the program's own code in-process.
test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS) -L '^(unit|http)$$'

# The HTTP tests and the short soak runs (the program itself built with the sanitizer):
# the event loop, the workers, the writers' queue and the connection pool under a race
# detector. The libraries that are not built with it synchronise in ways it cannot see
# (their own atomics): races are reported only where our code, which it sees, takes part.
# Every report is printed (halt_on_error=0) and fails the test: an HTTP test through its
# exit status, a soak run by finding the report in the program's error output.
test-tsan: build-tsan
	TSAN_OPTIONS="halt_on_error=0 ignore_noninstrumented_modules=1 second_deadlock_stack=1" \
		ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -L '^(http|soak)$$'

dipendenze:
	@tools/installa-dipendenze.sh

dipendenze-test:
	@tools/installa-dipendenze.sh test

configura:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=ON > /dev/null

build: configura
	cmake --build $(BUILD) -j $(JOBS)

# -O1 keeps the checked tests quick; -g1 gives reports with file and line.
configura-asan:
	@cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
		-DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON > /dev/null

build-asan: configura-asan
	cmake --build $(BUILD_ASAN) -j $(JOBS) --target velmora_unit velmora_http

configura-tsan:
	@cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
		-DVELMORA_TSAN=ON -DVELMORA_WERROR=ON > /dev/null

build-tsan: configura-tsan
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target velmora velmora_http

# The parsers of outside bytes under libFuzzer (clang), FUZZ_SECONDI seconds per
# target; tests/fuzz/lungo.sh is the long run.
test-fuzz: build-fuzz
	tests/fuzz/esegui.sh $(BUILD_FUZZ) $(FUZZ_SECONDI)

configura-fuzz:
	@cmake -S tests/fuzz -B $(BUILD_FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang > /dev/null

build-fuzz: configura-fuzz
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

# The project's own C++ sources (the program, its tests and benchmarks).
SORGENTI_CPP = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)

# Formats the sources in place with .clang-format; FORMATO_CONTROLLA=1 only reports.
format:
	@if [ -n "$(FORMATO_CONTROLLA)" ]; then clang-format-14 --dry-run -Werror $(SORGENTI_CPP); \
	else clang-format-14 -i $(SORGENTI_CPP); fi

# clang-tidy with .clang-tidy on the sources of a compile database of their own: a tree
# configured without precompiled headers (clang cannot read GCC's), never built. The
# fuzz targets need clang's libFuzzer and are left out. A finding fails.
BUILD_LINT ?= build-lint
lint:
	@cmake -S . -B $(BUILD_LINT) -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON > /dev/null
	@run-clang-tidy-14 -quiet -p $(BUILD_LINT) -j $(JOBS) -extra-arg=-Wno-unknown-warning-option \
		'$(CURDIR)/(app|velmora|tests/(unit|http|support)|bench)/.*\.cpp$$' 2>&1 | sed 's/\x1b\[[0-9;]*m//g' \
		> $(BUILD_LINT)/lint.log; \
	if grep -qE '(warning|error):' $(BUILD_LINT)/lint.log; then \
		grep -E '(warning|error):' $(BUILD_LINT)/lint.log | sort -u; \
		echo "clang-tidy: vedi $(BUILD_LINT)/lint.log" >&2; exit 1; \
	fi

# playwright-core for the browser tests (no browser download: Debian's Chromium is used)
npm-e2e:
	@if [ ! -d tests/e2e/node_modules/playwright-core ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; then \
		npm ci --prefix tests/e2e --no-audit --no-fund --loglevel=error; \
	fi

pulisci:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_FUZZ) $(BUILD_LINT)
