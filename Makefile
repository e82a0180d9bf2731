# `make test` sets up everything on a fresh machine (Debian packages, .venv,
# the build) and runs every test. Each step is skipped when nothing changed.
SHELL := /bin/bash
.DEFAULT_GOAL := test

VENV := .venv
PY := $(VENV)/bin/python
STAMPS := build/stamps
export PATH := $(CURDIR)/$(VENV)/bin:$(PATH)

SOURCES := $(shell find src lumard/native tests/cpp -type f) CMakeLists.txt tests/cpp/CMakeLists.txt pyproject.toml

.PHONY: demo test test-cpp test-python test-sanitize bench setup

setup: $(STAMPS)/installed

$(STAMPS)/system: tools/install-system-deps
	bash tools/install-system-deps
	mkdir -p $(STAMPS) && touch $@

$(VENV)/requirements.stamp: requirements-dev.txt $(STAMPS)/system
	test -x $(PY) || "$$(bash tools/find-python313)" -m venv $(VENV)
	$(PY) -m pip install --quiet --disable-pip-version-check -r requirements-dev.txt
	touch $@

$(STAMPS)/installed: $(VENV)/requirements.stamp $(SOURCES)
	$(PY) -m pip install --quiet --disable-pip-version-check --no-build-isolation --no-deps \
	    -C cmake.define.POMBREL_BUILD_TESTS=ON -e .
	touch $@

# The main job: fit trees on bundled data sets, refine them and show the gain.
demo: $(STAMPS)/installed
	$(VENV)/bin/pombrel demo

test: test-cpp test-python

test-cpp: $(STAMPS)/installed
	ctest --test-dir build/py --output-on-failure

test-python: $(STAMPS)/installed
	$(PY) -m pytest -q

# The C++ tests once more under AddressSanitizer and UndefinedBehaviorSanitizer;
# any report fails the run.
test-sanitize: $(VENV)/requirements.stamp
	cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DPOMBREL_BUILD_PYTHON=OFF -DPOMBREL_BUILD_TESTS=ON -DPOMBREL_SANITIZE=ON >/dev/null
	cmake --build build/sanitize
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    ctest --test-dir build/sanitize --output-on-failure

# Timings and accuracy against scikit-learn, written to bench/results.md.
bench: $(STAMPS)/installed
	$(PY) bench/run_benchmarks.py --output bench/results.md
