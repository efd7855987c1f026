# Two commands for a fresh machine: `make run` serves the sample deployment on port 1337,
# `make test` builds and runs every test. Both install missing packages first: what the build
# and the tests need; the targets for benchmarks, fuzzing, the browser tests and the formatting
# check install their own tools too (`scripts/install-deps --all` installs everything).
JOBS ?= $(shell nproc)
BUILD ?= build
FUZZ_SECONDS ?= 60
# Extra CMake arguments for every build, e.g. CMAKE_ARGS=-DGUESTBOOK_WERROR=ON as CI has it.
CMAKE_ARGS ?=

.PHONY: all deps build run test test-browser test-sanitize test-tsan fuzz-smoke fuzz-campaign \
	soak bench check-format clean

all: build

deps:
	@scripts/install-deps

CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

$(BUILD)/build.ninja:
	$(CONFIGURE)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Serves views/, css/ and images/ of the repository root, the sample deployment.
run: build
	./$(BUILD)/guestbook

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The browser tests alone, with node, chromium and playwright-core installed first.
test-browser: deps
	@scripts/install-deps browser
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -L browser --timeout 300

# AddressSanitizer + UndefinedBehaviorSanitizer over the same tests, in a build of its own.
test-sanitize: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGUESTBOOK_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:alloc_dealloc_mismatch=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600 -LE nosan

# ThreadSanitizer over the tests that exercise shared state from many connections.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGUESTBOOK_TSAN=ON $(CMAKE_ARGS)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) --timeout 600 -L tsan

# Each libFuzzer target for FUZZ_SECONDS, all at once.
fuzz-smoke:
	@scripts/install-deps fuzz
	CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DGUESTBOOK_FUZZ=ON -DGUESTBOOK_TESTS=OFF $(CMAKE_ARGS)
	cmake --build build-fuzz -j $(JOBS)
	scripts/fuzz-smoke build-fuzz/fuzz $(FUZZ_SECONDS) $(FUZZ_WORK)

# The long local campaign: ten minutes a target, corpus and findings kept in build-fuzz/campaign.
fuzz-campaign:
	$(MAKE) fuzz-smoke FUZZ_SECONDS=600 FUZZ_WORK=build-fuzz/campaign

# Load and faults against the real binary on port 1337: idle connections, vanishing and slow
# clients, descriptor exhaustion, a broken standard output, a storm of posts and deletes.
soak: build
	@scripts/install-deps bench
	tests/soak/soak.py $(BUILD)/guestbook

# Configured again once the bench group is there: the template micro-benchmark is built only
# where Google Benchmark is installed.
bench: deps
	@scripts/install-deps bench
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	bench/run

# Every tracked C++ file as clang-format would leave it.
check-format:
	@scripts/install-deps format
	git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror

clean:
	rm -rf build build-asan build-tsan build-fuzz
