# Two commands for a fresh machine: `make run` serves the sample deployment on port 1337,
# `make test` builds and runs every test. Both install missing packages first.
JOBS ?= $(shell nproc)
BUILD ?= build
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test test-sanitize test-tsan fuzz-smoke fuzz-campaign soak bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Serves views/, css/ and images/ of the repository root, the sample deployment.
run: build
	./$(BUILD)/guestbook

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# AddressSanitizer + UndefinedBehaviorSanitizer over the same tests, in a build of its own.
test-sanitize: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGUESTBOOK_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:alloc_dealloc_mismatch=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600 -LE nosan

# ThreadSanitizer over the tests that exercise shared state from many connections.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGUESTBOOK_TSAN=ON
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) --timeout 600 -L tsan

# Each libFuzzer target for FUZZ_SECONDS, all at once.
fuzz-smoke: deps
	CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DGUESTBOOK_FUZZ=ON -DGUESTBOOK_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	scripts/fuzz-smoke build-fuzz/fuzz $(FUZZ_SECONDS) $(FUZZ_WORK)

# The long local campaign: ten minutes a target, corpus and findings kept in build-fuzz/campaign.
fuzz-campaign:
	$(MAKE) fuzz-smoke FUZZ_SECONDS=600 FUZZ_WORK=build-fuzz/campaign

# Load and faults against the real binary on port 1337: idle connections, vanishing and slow
# clients, descriptor exhaustion, a broken standard output, a storm of posts and deletes.
soak: build
	tests/soak/soak.py $(BUILD)/guestbook

bench: build
	bench/run

clean:
	rm -rf build build-asan build-tsan build-fuzz
