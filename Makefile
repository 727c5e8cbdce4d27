# Front door. Two CMake builds under build/: the cross-built firmware and the
# native virtual board with its tests. Images land in build/firmware/, the
# simulator at build/bin/trellow-sim: CMake puts them in its own build
# directory unless told otherwise, and this file tells it.

JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
# `make -jN` limits the builds below through make's job server (the '+' on
# their lines hands it on: make cannot tell that cmake --build runs make);
# without it they use JOBS jobs. ctest takes JOBS either way.
BUILD_JOBS = $(if $(filter -j%,$(MAKEFLAGS)),,-j $(JOBS))
EXERCISE ?= 5
FW_BUILD := build/cmake-firmware
HOST_BUILD := build/cmake-host
SIM      := build/bin/trellow-sim
IMAGE    := build/firmware/trellow.elf
FW_DIRS  := -DTRELLOW_FIRMWARE_OUTPUT_DIR=$(CURDIR)/build/firmware
HOST_DIRS := -DTRELLOW_BIN_DIR=$(CURDIR)/build/bin -DTRELLOW_FIRMWARE_DIR=$(CURDIR)/build/firmware

.PHONY: all firmware sim simulator run test check deps flash clean

all: firmware sim

deps:
	@bash scripts/setup-deps.sh

$(FW_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FW_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake \
	      -DTRELLOW_EXERCISE=$(EXERCISE) $(FW_DIRS)

$(HOST_BUILD)/CMakeCache.txt:
	cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Release $(HOST_DIRS)

firmware: $(FW_BUILD)/CMakeCache.txt
	cmake -DTRELLOW_EXERCISE=$(EXERCISE) $(FW_DIRS) $(FW_BUILD) >/dev/null
	+cmake --build $(FW_BUILD) $(BUILD_JOBS) -- --no-print-directory

# The host build: everything (the simulator, the tests, the benchmark), or
# with a target named, that target and what it needs.
define build_host
	cmake $(HOST_DIRS) $(HOST_BUILD) >/dev/null
	+cmake --build $(HOST_BUILD) $(BUILD_JOBS) $(1) -- --no-print-directory
endef

sim: $(HOST_BUILD)/CMakeCache.txt
	$(call build_host)

# trellow-sim alone, without the tests.
simulator: $(HOST_BUILD)/CMakeCache.txt
	$(call build_host,--target trellow-sim)

# Runs the shipped image on the virtual board at the board's own pace; it
# builds only what it runs.
run: deps firmware simulator
	$(SIM) --realtime $(IMAGE)

# From scratch, as CI and a fresh machine see it.
test: deps
	rm -rf build
	$(MAKE) --no-print-directory check

# Incremental: rebuild what changed and run every test.
check: all
	ctest --test-dir $(HOST_BUILD) --output-on-failure -j $(JOBS)

flash: firmware
	@if command -v openocd >/dev/null 2>&1; then \
	  openocd -f scripts/openocd-launchpad.cfg -c "program $(IMAGE) verify reset exit"; \
	else \
	  echo "flash: openocd is not installed; install it with: sudo apt-get install openocd"; \
	  echo "flash: then run make flash again with the LaunchPad connected by USB"; \
	  exit 1; \
	fi

clean:
	rm -rf build
