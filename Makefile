# Thin wrapper around CMake. `make demo` runs the demo, `make test` runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: deps build demo test test-unit test-tsan test-asan bench clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash scripts/run-demo.sh $(BUILD)

test: build
	@bash scripts/run-tests.sh $(BUILD)

bench: build
	@bash scripts/run-bench.sh $(BUILD)

clean:
	rm -rf build build-tsan build-asan build-fuzz
