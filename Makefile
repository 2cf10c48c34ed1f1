# Entry points for people and CI. Each target installs what it needs first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
SHELL      := /bin/bash
CMAKE_ARGS ?=
RUN_DIR    ?= $(CURDIR)/run

.PHONY: deps build run test test-asan fuzz clean

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Starts the whole system as root in network namespaces of its own: the wire
# driver host, the agent with the signed sample policy, traffic and a summary
# of the events; all state under $(RUN_DIR). Stop it with Ctrl-C.
run: build
	bash scripts/run-system.sh $(BUILD) $(RUN_DIR)

# After a failure the end of the output says why each failed test failed.
test: build
	cd $(BUILD) && { ctest --output-on-failure -j $(JOBS) 2>&1 | tee ctest-output.txt; test $${PIPESTATUS[0]} -eq 0; } || \
		{ bash $(CURDIR)/scripts/ci/show-failed.sh ctest-output.txt; exit 1; }

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DQVA_SANITIZE=ON -DQVA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) 2>&1 | tee ctest-output.txt; test $${PIPESTATUS[0]} -eq 0 || \
		{ bash $(CURDIR)/scripts/ci/show-failed.sh ctest-output.txt; exit 1; }

# Short libFuzzer runs of every parser, side by side (clang with ASan and
# UBSan, in build-fuzz/): FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 30
fuzz: deps
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
