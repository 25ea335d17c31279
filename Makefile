# Everything a fresh Debian 12 machine needs, as root (or with sudo).
#   make run    build Release and start the service on port 8080 with the demo application folder
#   make workbench  build the report template designer and open it on the demo's forms
#   make test   build with AddressSanitizer + UndefinedBehaviorSanitizer and run every test
#               (the browser tests of the tablet page included)

SHELL := /bin/bash
JOBS ?= $(shell nproc)
PORT ?= 8080
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

PACKAGES := build-essential cmake pkg-config git curl openssl \
  libboost-dev nlohmann-json3-dev libpugixml-dev libpcre2-dev libicu-dev libssl-dev \
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev \
  qpdf poppler-utils \
  libqpdf-dev libcairo2-dev libpango1.0-dev libjpeg-dev fonts-liberation2 libpoppler-cpp-dev libpng-dev \
  fontconfig libpq-dev \
  qt6-base-dev xvfb xauth
# The browser the tablet page's tests drive headless, openssl for their certificates, and python3
# for the TLS tests' clients; postgresql for the throwaway clusters of the PostgreSQL store's tests.
TEST_PACKAGES := chromium openssl python3 libnss3-tools postgresql
BENCH_PACKAGES := wrk nginx-light postgresql
FUZZ_PACKAGES := clang libclang-rt-14-dev

RELEASE_DIR := build/release
TEST_DIR := build/asan
DEMO_DIR := build/demo
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
CRASH_KILLS ?= 100
SOAK_MINUTES ?= 10
SERVICE_PROGRAM := $(RELEASE_DIR)/src/host/ScrivanaLinkService
# A compiler cache speeds up rebuilds where one is installed; nothing needs it.
LAUNCHER := $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: deps node-deps test-deps run build workbench test screenshots bench crashtest soak fuzz format clean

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
	@fc-list 'Liberation Sans' | grep -q . || fc-cache -f

# node and npm install the tablet page's PDF library and the browser tests' driver from the npm
# registry; Debian's own are taken when the machine has none.
node-deps:
	@if ! command -v npm >/dev/null; then \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends nodejs npm; \
	fi

test-deps: deps node-deps
	$(call install_missing,$(TEST_PACKAGES))
	npm ci --prefix tests/e2e/browser --ignore-scripts --no-audit --no-fund

# The programs in Release, without the tests and the benchmarks.
build: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DSCRIVANA_TESTS=OFF -DSCRIVANA_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Builds only the program it starts, the FP17 base PDFs it installs, SignatureDataReader and the
# files the README's walk-through sends (build/demo/walkthrough: consent.pdf, form.pdf, signed.pdf,
# signatures.json, printed by WalkThroughFiles). The demo folder's signing
# files are made here once, never checked in: a self-signed certificate (scrivana.pfx) with a
# random password in scrivana.pfx.password, and the key pair of the signature data
# (scrivana.pub.pem for the service, signature-data.key.pem for SignatureDataReader). Replace
# them with real ones for real use (README, "Signing").
run: deps node-deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DSCRIVANA_TESTS=OFF -DSCRIVANA_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target ScrivanaLinkService fp17_form_templates \
	  SignatureDataReader WalkThroughFiles
	@mkdir -p $(DEMO_DIR)
	@cp -rn demo/. $(DEMO_DIR)/
	$(RELEASE_DIR)/src/blankforms/WalkThroughFiles $(DEMO_DIR)/walkthrough
	@exchange=$$(tr -d '\r' < $(DEMO_DIR)/scrivanalink.cfg | grep -i '^ExchangeFolder=' | head -n 1 | cut -d= -f2-); \
	  case "$$exchange" in "") exchange=$(DEMO_DIR)/exchange;; /*) ;; *) exchange=$(DEMO_DIR)/$$exchange;; esac; \
	  mkdir -p "$$exchange/FormTpls" && cp $(RELEASE_DIR)/FormTpls/* "$$exchange/FormTpls/"
	scripts/install_tablet.sh $(DEMO_DIR)/static
	@set -e; cd $(DEMO_DIR); umask 077; \
	if [ ! -e scrivana.pfx ]; then \
	  echo "Making a self-signed demo certificate in $(DEMO_DIR)/scrivana.pfx"; \
	  openssl req -x509 -newkey rsa:2048 -nodes -days 825 -keyout demo-certificate.key.pem \
	    -out demo-certificate.pem -subj "/CN=Scrivana Link demo signer/O=Scrivana demo" 2>/dev/null; \
	  openssl rand -base64 24 > scrivana.pfx.password; \
	  openssl pkcs12 -export -inkey demo-certificate.key.pem -in demo-certificate.pem \
	    -out scrivana.pfx -passout file:scrivana.pfx.password; \
	  rm demo-certificate.key.pem; \
	fi; \
	if [ ! -e scrivana.pub.pem ]; then \
	  echo "Making the demo signature data key pair in $(DEMO_DIR)"; \
	  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out signature-data.key.pem \
	    2>/dev/null; \
	  openssl pkey -in signature-data.key.pem -pubout -out scrivana.pub.pem; \
	fi; \
	grep -qi '^CertificatePasswordFile=' scrivanalink.cfg || \
	  printf 'CertificatePasswordFile=scrivana.pfx.password\r\n' >> scrivanalink.cfg; \
	grep -qi '^AccessControl=' scrivanalink.cfg || printf 'AccessControl=true\r\n' >> scrivanalink.cfg; \
	if grep -qi '^Port=' scrivanalink.cfg; then \
	  sed -i -E 's/^[Pp][Oo][Rr][Tt]=[^\r]*/Port=$(PORT)/' scrivanalink.cfg; \
	else printf 'Port=$(PORT)\r\n' >> scrivanalink.cfg; fi
	@key=$$($(RELEASE_DIR)/src/host/ScrivanaLinkService --add-client-key demo --app-dir $(DEMO_DIR) 2>/dev/null); \
	echo; \
	echo "Scrivana Link is starting on http://localhost:$(PORT)/scrivana/ (application folder $(DEMO_DIR))"; \
	echo "Access control is on. The practice client key made for this run (shown only now):"; \
	echo; echo "  K=$$key"; echo; \
	echo "Try:  curl http://localhost:$(PORT)/scrivana/VersionManager.protocolVersion"; \
	echo "      curl -H \"Authorization: Bearer \$$K\" http://localhost:$(PORT)/scrivana/device"; \
	echo "      curl -H \"Authorization: Bearer \$$K\" -d '[{\"Provider\":\"Dr Grey\"},[{\"ClassName\":\"TExactPatientDetailsUK\",\"firstName\":\"Ann\",\"lastName\":\"Lee\"}]]' http://localhost:$(PORT)/scrivana/SessionManager.create"; \
	echo "Tablet page: http://localhost:$(PORT)/scrivana/static/tablet/index.html"; \
	echo "The README walk-through's files: $(DEMO_DIR)/walkthrough"; \
	echo "Stop with Ctrl-C."; \
	echo
	exec $(RELEASE_DIR)/src/host/ScrivanaLinkService --app-dir $(DEMO_DIR)

# The report template designer, opened in the demo's form definitions folder (needs a desktop).
workbench: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DSCRIVANA_TESTS=OFF -DSCRIVANA_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target TemplateWorkbench
	@mkdir -p $(DEMO_DIR)
	@cp -rn demo/. $(DEMO_DIR)/
	cd $(DEMO_DIR)/exchange/FormDefs && exec $(CURDIR)/$(RELEASE_DIR)/src/workbench/TemplateWorkbench

test: test-deps
	cmake -S . -B $(TEST_DIR) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DSCRIVANA_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

# The browser tests against a Release build, keeping their screenshots in docs/tablet (the README
# shows them).
screenshots: build test-deps
	SCRIVANA_SERVICE=$(SERVICE_PROGRAM) SCRIVANA_SOURCE_DIR=$(CURDIR) SCRIVANA_SCREENSHOT_DIR=$(CURDIR)/docs/tablet \
	  node --test --test-concurrency=1 tests/e2e/browser/tablet.test.mjs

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
