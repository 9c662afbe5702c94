# Norva: `make run` builds and starts the app, `make test` builds and runs every test.
BUILD_DIR := out/cmake
JOBS ?= $(shell nproc)
# Tests and the app need a display; without one they run under Xvfb.
XRUN := $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1920x1080x24")
# The end-to-end files to run (`make test-e2e E2E=tests/e2e/find.test.mjs` runs one), the
# largest first: the long ones then do not start last. Each file starts an X server of its
# own, so they run side by side: tools/e2e-jobs.sh says how many at once (set E2E_JOBS to choose).
E2E ?= $(shell ls -S tests/e2e/*.test.mjs)
E2E_JOBS ?= $(shell tools/e2e-jobs.sh)

.PHONY: all deps deps-run configure configure-run build app run test test-native test-frontend test-e2e bench clean

all: build

# Everything the build and the tests need; `make run` installs only what the app needs.
deps:
	@tools/install-deps.sh

deps-run:
	@tools/install-deps.sh --run

# The native tests are built where GoogleTest is installed (`make deps` installs it).
configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

configure-run: deps-run
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The app alone, without the tests and the benchmarks.
app: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target norva

# Builds the app quietly (what the build printed is shown only when it failed) and starts it.
run: configure-run
	@echo "Building Norva (out/norva; the first build takes several minutes)..."
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target norva >$(BUILD_DIR)/run-build.log 2>&1 \
	  || { cat $(BUILD_DIR)/run-build.log; echo "The build failed; its output is above and in $(BUILD_DIR)/run-build.log."; exit 1; }
	@if [ -z "$$DISPLAY" ]; then echo "No display: starting Norva under Xvfb (invisible)."; fi
	@echo "Starting out/norva"
	@$(XRUN) out/norva $(ARGS)

# The three parts run side by side (the end-to-end files wait on the app much of the time);
# their lines are printed as they come, each whole, so a long run shows its progress.
test: build
	@$(MAKE) --no-print-directory -j3 --output-sync=line test-native test-frontend test-e2e

test-native:
	cd $(BUILD_DIR) && $(XRUN) ctest --output-on-failure --no-tests=error -j $(JOBS)

# The type check comes first: a command the composition root leaves out fails it.
test-frontend:
	cd frontend && npm run check && npx vitest run

test-e2e:
	node --test --test-concurrency=$(E2E_JOBS) --test-reporter=spec $(E2E)

# Installs the benchmarks' reference tools (ripgrep, ...) when missing and runs every benchmark.
bench: build
	bench/all.sh

clean:
	rm -rf out build frontend/build frontend/.svelte-kit
