# Thin wrapper over CMake. `make run` starts the desktop tool; `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build test run sanitize tsan fuzz bench clean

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

# The engine's thread tests under ThreadSanitizer: analyse() and the text patterns
# used from several threads at once.
TSAN_TESTS = test_analyse_threads test_text
tsan: setup
	cmake -S . -B build-tsan -DQUENDRY_TSAN=ON -DQUENDRY_GUI=OFF -DQUENDRY_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	for t in $(TSAN_TESTS); do TSAN_OPTIONS=halt_on_error=1 build-tsan/$$t || exit 1; done

# libFuzzer targets, built with clang.
fuzz: setup
	cmake -S . -B build-fuzz -DQUENDRY_FUZZ=ON -DQUENDRY_GUI=OFF -DQUENDRY_BENCH=OFF \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS) --target fuzz_analyse

BENCHES = bench_analyse bench_links bench_mime bench_pdfw
# The comparison with GMime is built only where GMime 3 is installed.
ifeq ($(shell pkg-config --exists gmime-3.0 && echo yes),yes)
BENCHES += bench_gmime
endif

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(BENCHES)
	for b in $(BENCHES); do $(BUILD)/$$b || exit 1; done

clean:
	rm -rf build build-asan build-tsan build-fuzz
