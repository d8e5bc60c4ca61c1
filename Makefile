# Velmora: `make run` builds and starts the program, `make test` builds and runs every test,
# then the unit and HTTP tests again in a tree built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzz target for a few seconds. Both install the
# Debian packages that are missing first.
# Warnings of the project's own code stop the build.

BUILD ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDI ?= 10
ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: run test test-asan test-fuzz build build-asan build-fuzz dipendenze dipendenze-test configura configura-asan configura-fuzz npm-e2e pulisci

run: dipendenze build
	./$(BUILD)/velmora $(ARGS)

test: dipendenze-test build npm-e2e
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-fuzz

# Only the unit and HTTP tests: the sanitizers watch the program's own code in-process.
test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS) -L '^(unit|http)$$'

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

# The parsers of outside bytes under libFuzzer (clang), FUZZ_SECONDI seconds per
# target; tests/fuzz/lungo.sh is the long run.
test-fuzz: build-fuzz
	tests/fuzz/esegui.sh $(BUILD_FUZZ) $(FUZZ_SECONDI)

configura-fuzz:
	@cmake -S tests/fuzz -B $(BUILD_FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang > /dev/null

build-fuzz: configura-fuzz
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

# playwright-core for the browser tests (no browser download: Debian's Chromium is used)
npm-e2e:
	@if [ ! -d tests/e2e/node_modules/playwright-core ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; then \
		npm ci --prefix tests/e2e --no-audit --no-fund --loglevel=error; \
	fi

pulisci:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ)
