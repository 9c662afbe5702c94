# Norva: `make run` builds and starts the app, `make test` builds and runs every test.
BUILD_DIR := out/cmake
JOBS ?= $(shell nproc)
# Tests and the app need a display; without one they run under Xvfb.
XRUN := $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1920x1080x24")

.PHONY: all deps configure build app run test test-native test-frontend test-e2e bench clean

all: build

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The app alone, without the tests and the benchmarks.
app: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target norva

run: app
	@if [ -z "$$DISPLAY" ]; then echo "No display: starting Norva under Xvfb (invisible)."; fi
	$(XRUN) out/norva $(ARGS)

test: build
	@$(MAKE) --no-print-directory test-native test-frontend test-e2e

test-native:
	cd $(BUILD_DIR) && $(XRUN) ctest --output-on-failure -j $(JOBS)

test-frontend:
	cd frontend && npx vitest run

test-e2e:
	$(XRUN) node --test --test-concurrency=1 --test-reporter=spec tests/e2e/

# Installs the benchmarks' reference tools (ripgrep, ...) when missing and runs every benchmark.
bench: build
	bench/all.sh

clean:
	rm -rf out build
