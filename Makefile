# The two commands of the README: `make run` and `make test`.
RELEASE_DIR := build
TEST_DIR    := build/test
SAN_DIR     := build/sanitize
JOBS        := $(shell nproc)
PORT        ?= 9000
LOG_DIR     ?= $(CURDIR)/build/log
ARGS        ?=
# Compiled objects are kept outside the clone (see CMakeLists.txt), shared by every build.
export CCACHE_DIR     ?= $(HOME)/.cache/pendrask-ccache
export CCACHE_MAXSIZE ?= 12G

.PHONY: deps build build-test run test test-sanitize test-thread test-thread-concurrency bench fuzz clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPENDRASK_BUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Test
	cmake --build $(TEST_DIR) -j $(JOBS)

run: build
	mkdir -p $(LOG_DIR)
	$(RELEASE_DIR)/bin/pendrask --wsPort=$(PORT) --logPath=$(LOG_DIR) $(ARGS)

test: build-test
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

# The backend's tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
# The shell is left out: its toolkit's own allocations are not ours to judge.
# A sanitizer test program and the backend it starts take up to about 3 GiB together: as many
# at once as the machine's memory holds (a run per core ran 24 GiB out of memory).
SAN_TEST_JOBS := $(shell awk -v cores=$(JOBS) '/^MemTotal:/ { jobs = int($$2 / 1048576 / 3); if (jobs < 1) jobs = 1; if (jobs > cores) jobs = cores; print jobs }' /proc/meminfo)
test-sanitize: deps
	cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Test -DPENDRASK_SANITIZE=ON -DPENDRASK_BUILD_SHELL=OFF
	cmake --build $(SAN_DIR) -j $(JOBS)
	cd $(SAN_DIR) && ctest --output-on-failure -j $(SAN_TEST_JOBS)

# The backend's tests built with ThreadSanitizer; TSAN_TESTS picks the tests to run (a ctest
# regular expression), every one by default. A report of any test program or of any backend one
# starts fails the run (scripts/run-tsan-tests.sh); the reports stay in build/tsan/reports.
# A process under ThreadSanitizer takes several times its usual memory: as many tests at once as
# for the sanitizer pass above.
TSAN_DIR    := build/tsan
TSAN_TESTS  ?= .
TSAN_CONFIGURE = cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Test -DPENDRASK_SANITIZE_THREAD=ON \
  -DPENDRASK_BUILD_SHELL=OFF
test-thread: deps
	$(TSAN_CONFIGURE)
	cmake --build $(TSAN_DIR) -j $(JOBS)
	bash scripts/run-tsan-tests.sh $(TSAN_DIR) '$(TSAN_TESTS)' $(SAN_TEST_JOBS)

# CI's ThreadSanitizer stage: the concurrency tests (imports while requests are answered,
# take-overs, re-imports, baselines, reads ahead, the kept-memory budget, resets), with only the
# test programs that hold them built.
TSAN_CONCURRENCY_SUITES := SecondImportEndToEnd ReplacedProfilerDbEndToEnd SameMachineComparisonEndToEnd \
  GlobalCommandHandlers GlobalCommandsEndToEnd ComparisonReadAheadEndToEnd RequestLaneEndToEnd ViewsAtTheirEvent \
  CurveViewsEndToEnd CurvesPreparedEndToEnd MemoryOperatorKeptPagesEndToEnd KeptMemoryBudgetEndToEnd KeptMemoryTest \
  KeptPagesEndToEnd ParseControlHandlers CommunicationDurationEndToEnd CommunicationMatrixEndToEnd \
  SharedRankMemoryEndToEnd ProfilerMemoryEndToEnd
empty :=
space := $(empty) $(empty)
TSAN_CONCURRENCY_TESTS := (^|/)($(subst $(space),|,$(strip $(TSAN_CONCURRENCY_SUITES))))\.
TSAN_CONCURRENCY_PROGRAMS := pendrask-test test_common test_server_road test_modules_global \
  test_modules_import_project test_modules_import_events test_modules_inference test_modules_memory \
  test_modules_memory_views test_modules_operator_module test_modules_timeline_module test_modules_communication
test-thread-concurrency: deps
	$(TSAN_CONFIGURE)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_CONCURRENCY_PROGRAMS)
	bash scripts/run-tsan-tests.sh $(TSAN_DIR) '$(TSAN_CONCURRENCY_TESTS)' $(SAN_TEST_JOBS)

# Benchmarks build optimised, beside the test helpers they share fixtures with.
BENCH_DIR   := build/bench
bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPENDRASK_BUILD_SHELL=OFF
	cmake --build $(BENCH_DIR) --target benchmarks -j $(JOBS)
	@for b in $(BENCH_DIR)/bin/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done

# libFuzzer targets of fuzz/, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer in their own folder; each replays its seeds (must pass), then
# explores for FUZZ_SECONDS or FUZZ_RUNS inputs from FUZZ_SEED, four at a time.
FUZZ_DIR     := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_RUNS    ?= -1
FUZZ_SEED    ?= 1
FUZZ_JOBS    ?= 4
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DPENDRASK_FUZZ=ON -DPENDRASK_BUILD_TESTS=OFF -DPENDRASK_BUILD_SHELL=OFF
	cmake --build $(FUZZ_DIR) --target fuzzers -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_RUNS=$(FUZZ_RUNS) FUZZ_SEED=$(FUZZ_SEED) FUZZ_JOBS=$(FUZZ_JOBS) bash fuzz/run.sh $(FUZZ_DIR)

clean:
	rm -rf build
