# Thin wrapper over CMake. `make run` starts the desktop tool; `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build test run sanitize fuzz bench clean

setup:
	scripts/setup

configure: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target phishing-analyser
	$(BUILD)/phishing-analyser

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DQUENDRY_SANITIZE=ON -DQUENDRY_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"

# libFuzzer targets, built with clang.
fuzz: setup
	cmake -S . -B build-fuzz -DQUENDRY_FUZZ=ON -DQUENDRY_GUI=OFF -DQUENDRY_BENCH=OFF \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS) --target fuzz_analyse fuzz_msgfile

BENCHES = bench_analyse bench_links bench_mime bench_pdfw

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(BENCHES)
	for b in $(BENCHES); do $(BUILD)/$$b || exit 1; done

clean:
	rm -rf build build-asan build-fuzz
