# make run   — set up what is missing, build, start the local quotation service and Kivo
# make stop  — stop the local quotation service and its database (the data stays)
# make test  — set up what is missing, build, run every test (C++ with a throwaway PostgreSQL, page units, browser tests)
# make test-sanitize — the C++ tests built with AddressSanitizer and UBSan (build-asan), leak checking on
# make test-tsan — the service's tests built with ThreadSanitizer (build-tsan), any report a failure; not in `make test`
# make simulate-room — the folder owner's simulation over a long range of seeded schedules (SEEDS=first-last,
#                      default 1-20000; SEED=n replays one schedule that failed)
# make check-broken-owners — each broken owner of server/temp_room_broken/ built in turn beside the
#                      simulation, which must catch every one in at least one schedule in twenty of its short run
# make fuzz  — the libFuzzer targets of fuzz/ built with clang (build-fuzz), each run FUZZ_SECONDS (60)
# make package — the service's Debian package, build/kivo-server_<version>_<arch>.deb (VERSION=0.21.0 sets it)
.PHONY: run stop test build setup frontend configure clean bindings test-sanitize test-tsan fuzz simulate-room check-broken-owners package

BUILD ?= build
JOBS ?= $(shell nproc)

# Where the machine has ccache (the set-up installs it), every build folder compiles through it, keyed
# by paths relative to this tree: a second folder (the next version's package that the operator's
# guide test makes beside the build) then compiles only the files that differ, the version's own.
# Looked up when a recipe runs, after the set-up.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
LAUNCHER = $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# Only the program and the service: the test programs and benches wait for `make test`.
run: configure
	cmake --build $(BUILD) --target kivo kivo-server -j$(JOBS)
	scripts/local-stack start
	scripts/run

stop:
	scripts/local-stack stop

test: build
	scripts/test

test-sanitize:
	JOBS=$(JOBS) scripts/test-sanitize

test-tsan:
	JOBS=$(JOBS) scripts/test-thread-sanitize

fuzz:
	JOBS=$(JOBS) scripts/fuzz

SEEDS ?= 1-20000
simulate-room: configure
	cmake --build $(BUILD) --target temp_room_simulation_test -j$(JOBS)
	$(if $(SEED),KIVO_ROOM_SEED=$(SEED),KIVO_ROOM_SEEDS=$(SEEDS)) $(BUILD)/server/temp_room_simulation_test

check-broken-owners: configure
	cmake --build $(BUILD) --target temp_room_simulation_test -j$(JOBS)
	BUILD=$(BUILD) JOBS=$(JOBS) scripts/check-broken-owners

setup:
	scripts/setup

frontend: setup
	scripts/build-frontend

configure: frontend
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) >/dev/null

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Only the service is built and packed (cpack builds nothing itself), so the page is not built.
# VERSION=0.21.0 sets the build's KIVO_APP_VERSION (kept by the build folder for later builds).
package: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) $(if $(VERSION),-DKIVO_APP_VERSION=v$(patsubst v%,%,$(VERSION))) >/dev/null
	cmake --build $(BUILD) --target kivo-server -j$(JOBS)
	cd $(BUILD) && cpack -G DEB

# The page's bindings and model classes, written again from the host's bound methods.
bindings: configure
	cmake --build $(BUILD) --target kivo-bindgen -j$(JOBS)
	$(BUILD)/shell/bindgen/kivo-bindgen frontend/src/bindings

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz frontend/dist
