# Thin wrapper over CMake. `make run` starts the desktop tool; `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build test run sanitize tsan nosimd fuzz bench package arm64 clean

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

# The thread tests under ThreadSanitizer: analyse() and the text patterns used from
# several threads at once, and phishing-scan's pipeline (in process, and the
# instrumented program run with several jobs).
TSAN_TESTS = test_analyse_threads test_text test_phishing_scan
tsan: setup
	cmake -S . -B build-tsan -DQUENDRY_TSAN=ON -DQUENDRY_GUI=OFF -DQUENDRY_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	for t in $(TSAN_TESTS); do TSAN_OPTIONS=halt_on_error=1 build-tsan/$$t || exit 1; done

# The engine's tests on the scalar byte scans alone, the code that machines without
# SSE2 or NEON run: the vector builds only ever hand them tails of a few bytes.
NOSIMD_TESTS = test_scan test_text test_mime test_domains test_sender test_analyse test_links test_body \
  test_attachments_wording test_msgfile test_phishing_scan
nosimd: setup
	cmake -S . -B build-nosimd -DQUENDRY_NO_SIMD=ON -DQUENDRY_GUI=OFF -DQUENDRY_BENCH=OFF
	cmake --build build-nosimd -j $(JOBS) --target $(NOSIMD_TESTS)
	for t in $(NOSIMD_TESTS); do build-nosimd/$$t --gtest_brief=1 || exit 1; done

# libFuzzer targets, built with clang.
fuzz: setup
	cmake -S . -B build-fuzz -DQUENDRY_FUZZ=ON -DQUENDRY_GUI=OFF -DQUENDRY_BENCH=OFF \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS) --target fuzz_analyse fuzz_msgfile fuzz_worker fuzz_worker_replies \
	  fuzz_carried_pdf fuzz_carried_office fuzz_carried_calendar fuzz_carried_qr

# CMake's target `bench` builds the benchmarks the configuration has (the comparison
# with GMime only where GMime 3 is installed) and runs them one after another.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench

# The Debian package, $(BUILD)/quendry-phishing-analyser_<version>_<arch>.deb: a Release
# build of the two programs with Debian's hardening flags, stripped by CPack. CPack's
# install step builds only what it installs, not every test of the Release tree.
PACKAGE_BUILD = $(BUILD)/release
export DEB_BUILD_MAINT_OPTIONS = hardening=+all
package: setup
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DQUENDRY_BENCH=OFF \
	  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target phishing-analyser phishing-scan packaging_files
	cpack --config $(PACKAGE_BUILD)/CPackConfig.cmake -B $(BUILD)
	rm -rf $(BUILD)/_CPack_Packages

# The project cross-built for aarch64, its whole suite run on a Debian arm64 kernel
# under qemu-system-aarch64, its phishing-scan --json over the shared corpus compared
# with $(BUILD)'s, and the arm64 package, $(BUILD)/arm64/quendry-phishing-analyser_
# <version>_arm64.deb (scripts/arm64/run). Its chroot and the test machine's disk are
# kept in $(BUILD)/arm64 for the next run.
arm64:
	JOBS=$(JOBS) ARM64_BUILD=$(BUILD)/arm64 AMD64_BUILD=$(BUILD) scripts/arm64/run

clean:
	rm -rf $(BUILD) build-asan build-tsan build-nosimd build-fuzz
