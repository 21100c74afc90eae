# Quick start: `make run` and `make test`. Both install what is missing, configure and build first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test format format-check clean

all: build

deps:
	@scripts/install-deps

# Test programs' own sources at -O1: a fifth less build time than the libraries' -O2, and their run
# time is spent in the libraries they test.
$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVELTRANE_TEST_OPTIMIZATION=-O1

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-main $(BUILD_DIR)

test: build
	@scripts/run-tests $(BUILD_DIR)

# Every C++ source of ours in the house format (.clang-format).
format: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails, naming the lines, where a source is not in the house format.
format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD_DIR)
