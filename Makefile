# `make demo` sets up what the demo needs on a fresh machine (Debian packages,
# .venv, the extension modules) and runs it; `make test` adds the test tools
# and the C++ tests and runs every test. Each step is skipped when nothing changed.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
.DEFAULT_GOAL := test

VENV := .venv
PY := $(VENV)/bin/python
STAMPS := build/stamps
PIP := $(PY) -m pip install --disable-pip-version-check --progress-bar off
export PATH := $(CURDIR)/$(VENV)/bin:$(PATH)

MODULE_SOURCES := $(shell find src lumard/native -type f) CMakeLists.txt pyproject.toml

.PHONY: demo test test-cpp test-python test-sanitize bench setup

setup: $(STAMPS)/installed

$(STAMPS)/system: tools/install-system-deps
	@echo "Checking the Debian packages the build needs"
	@bash tools/install-system-deps
	@mkdir -p $(STAMPS) && touch $@

$(STAMPS)/venv: requirements-build.txt $(STAMPS)/system
	@test -x $(PY) || { echo "Creating $(VENV)"; "$$(bash tools/find-python313)" -m venv $(VENV); }
	@echo "Installing the Python packages of requirements-build.txt into $(VENV)"
	@$(PIP) -r requirements-build.txt 2>&1 | { grep -E '^(Collecting|Successfully|ERROR)' || true; }
	@touch $@

$(STAMPS)/system-test: tools/install-system-deps
	@echo "Checking the Debian packages the tests need"
	@bash tools/install-system-deps test
	@mkdir -p $(STAMPS) && touch $@

$(STAMPS)/dev: requirements-dev.txt $(STAMPS)/venv $(STAMPS)/system-test
	@echo "Installing the test tools of requirements-dev.txt into $(VENV)"
	@$(PIP) -r requirements-dev.txt 2>&1 | { grep -E '^(Collecting|Successfully|ERROR)' || true; }
	@touch $@

$(STAMPS)/installed: $(STAMPS)/venv $(MODULE_SOURCES)
	@bash tools/build-modules $(PY)
	@touch $@

# The main job: fit trees on bundled data sets, refine them and show the gain.
demo: $(STAMPS)/installed
	$(VENV)/bin/pombrel demo

test: test-cpp test-python

test-cpp: $(STAMPS)/installed
	cmake --build build/py
	ctest --test-dir build/py --output-on-failure

test-python: $(STAMPS)/installed $(STAMPS)/dev
	$(PY) -m pytest -q

# The C++ tests once more under AddressSanitizer and UndefinedBehaviorSanitizer;
# any report fails the run.
test-sanitize: $(STAMPS)/venv
	cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DPOMBREL_BUILD_PYTHON=OFF -DPOMBREL_BUILD_TESTS=ON -DPOMBREL_SANITIZE=ON >/dev/null
	cmake --build build/sanitize
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    ctest --test-dir build/sanitize --output-on-failure

# Timings and accuracy against scikit-learn, written to bench/results.md.
bench: $(STAMPS)/installed $(STAMPS)/dev
	$(PY) bench/run_benchmarks.py --output bench/results.md
