# make run   — set up what is missing, build, start Kivo
# make test  — set up what is missing, build, run every test (C++ with a throwaway PostgreSQL, page units, browser tests)
.PHONY: run test build setup frontend configure clean

BUILD ?= build
JOBS ?= $(shell nproc)

run: build
	scripts/run

test: build
	scripts/test

setup:
	scripts/setup

frontend: setup
	scripts/build-frontend

configure: frontend
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	cmake --build $(BUILD) -j$(JOBS)

clean:
	rm -rf $(BUILD) frontend/dist
