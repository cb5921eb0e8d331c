# Thin wrapper around CMake. `make demo` runs the demo, `make test` runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: deps build demo test test-unit test-tsan test-asan bench bench-smoke pictures format check-format clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash scripts/run-demo.sh $(BUILD)

test: build
	@bash scripts/run-tests.sh $(BUILD)

# Every benchmark to the end, then a table of the headline figures.
bench: build
	@bash scripts/run-bench.sh $(BUILD)

# Every benchmark for a moment: that each still runs (make test runs it too).
bench-smoke: build
	@bash scripts/run-bench.sh $(BUILD) --smoke

# The README's pictures in docs/, made with the recipes the README shows beside them.
pictures: build
	@bash scripts/make-pictures.sh $(BUILD)

# Formats every tracked C++ file in place with the root .clang-format.
format:
	@git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format-14 -i

check-format:
	@bash scripts/check-format.sh

clean:
	rm -rf build build-tsan build-asan build-nosimd build-fuzz
