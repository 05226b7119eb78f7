# make run   : install dependencies, build and start the app
# make test  : install dependencies, build and run every test (unit, integration, front end, window)
# make bench : build and run the benchmarks against their peers
# make package : build the Debian package into the build folder
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test bench package clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/tavrinholm

test: deps
	BUILD_DIR=$(BUILD_DIR) bash scripts/test.sh

bench: build
	bash bench/run.sh $(BUILD_DIR)

package: build
	cmake --build $(BUILD_DIR) --target package

clean:
	rm -rf $(BUILD_DIR) build-asan
