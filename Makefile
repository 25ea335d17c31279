# Everything a fresh Debian 12 machine needs, as root (or with sudo).
#   make run    build Release and start the service on port 8080 with the demo application folder
#   make test   build with AddressSanitizer + UndefinedBehaviorSanitizer and run every test

SHELL := /bin/bash
JOBS ?= $(shell nproc)
PORT ?= 8080
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

PACKAGES := build-essential cmake pkg-config git curl \
  libboost-dev nlohmann-json3-dev libpugixml-dev libpcre2-dev libicu-dev libssl-dev \
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev \
  libcairo2-dev libpango1.0-dev libjpeg-dev fonts-liberation2 \
  qpdf poppler-utils \
  qt6-base-dev xvfb xauth
BENCH_PACKAGES := wrk nginx-light
FUZZ_PACKAGES := clang libclang-rt-14-dev

RELEASE_DIR := build/release
TEST_DIR := build/asan
DEMO_DIR := build/demo
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
CRASH_KILLS ?= 100
SOAK_MINUTES ?= 10
SERVICE_PROGRAM := $(RELEASE_DIR)/src/host/ScrivanaLinkService

.PHONY: deps run build test bench crashtest soak fuzz format clean

# Installs only what is missing, so a second run costs nothing.
define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

build: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DSCRIVANA_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	@mkdir -p $(DEMO_DIR)
	@cp -rn demo/. $(DEMO_DIR)/
	@echo
	@echo "Scrivana Link is starting on http://localhost:$(PORT)/scrivana/ (application folder $(DEMO_DIR))"
	@echo "Try:  curl http://localhost:$(PORT)/scrivana/VersionManager.protocolVersion"
	@echo "      curl -X POST -d '{\"GUID\":\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\",\"name\":\"Tablet 1\"}' http://localhost:$(PORT)/scrivana/device"
	@echo "Stop with Ctrl-C."
	@echo
	exec $(RELEASE_DIR)/src/host/ScrivanaLinkService --app-dir $(DEMO_DIR)

test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DSCRIVANA_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

# Every benchmark table (bench/run.sh says which settings it takes), in about ten minutes.
bench: deps
	$(call install_missing,$(BENCH_PACKAGES))
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DSCRIVANA_TESTS=OFF -DSCRIVANA_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	bench/run.sh $(RELEASE_DIR)

# Kills the service CRASH_KILLS times with SIGKILL during a write storm, starts it again each time
# and checks that every acknowledged write survived; fails on a loss or a failed start.
crashtest: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DSCRIVANA_TESTS=OFF -DSCRIVANA_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target ScrivanaLinkService crash_test
	$(RELEASE_DIR)/bench/crash_test --program $(SERVICE_PROGRAM) --kills $(CRASH_KILLS)

# The session life cycle at 32 clinics for SOAK_MINUTES; fails on any error answer, on resident
# memory growing more than 10% between the second minute and the end, or on files left behind by
# deleted sessions.
soak: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DSCRIVANA_TESTS=OFF -DSCRIVANA_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target ScrivanaLinkService lifecycle_bench
	$(RELEASE_DIR)/bench/lifecycle_bench --program $(SERVICE_PROGRAM) --clinics 32 \
	  --soak-minutes $(SOAK_MINUTES)

# Builds every tests/fuzz/*_fuzz.cpp with clang and libFuzzer, then runs each for FUZZ_SECONDS.
# A crash, a leak, an input that runs longer than 10 s or grows past 2 GB fails the target; the
# input is left in build/fuzz/artifacts. Seeds come from tests/fuzz/corpus/<target>/ when present.
fuzz: deps
	$(call install_missing,$(FUZZ_PACKAGES))
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSCRIVANA_FUZZ=ON -DSCRIVANA_TESTS=OFF -DSCRIVANA_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	@set -e; mkdir -p $(FUZZ_DIR)/artifacts; \
	for target in $$(find $(FUZZ_DIR)/tests/fuzz -maxdepth 1 -name '*_fuzz' -type f -executable | sort); do \
	  name=$$(basename $$target); corpus=$(FUZZ_DIR)/corpus/$$name; mkdir -p $$corpus; \
	  seeds=; [ -d tests/fuzz/corpus/$$name ] && seeds=tests/fuzz/corpus/$$name; \
	  echo "== $$name: $(FUZZ_SECONDS) s"; \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	    $$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/artifacts/$$name- $$corpus $$seeds; \
	done

format:
	find src tests bench -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
