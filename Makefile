# Velmora: `make run` builds and starts the program, `make test` builds and runs every test.
# Both install the Debian packages that are missing first.

BUILD ?= build
ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: run test build dipendenze dipendenze-test configura npm-e2e pulisci

run: dipendenze build
	./$(BUILD)/velmora $(ARGS)

test: dipendenze-test build npm-e2e
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

dipendenze:
	@tools/installa-dipendenze.sh

dipendenze-test:
	@tools/installa-dipendenze.sh test

configura:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null

build: configura
	cmake --build $(BUILD) -j $(JOBS)

# playwright-core for the browser tests (no browser download: Debian's Chromium is used)
npm-e2e:
	@if [ ! -d tests/e2e/node_modules/playwright-core ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; then \
		npm ci --prefix tests/e2e --no-audit --no-fund --loglevel=error; \
	fi

pulisci:
	rm -rf $(BUILD)
