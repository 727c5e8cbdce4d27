# Front door. Three CMake builds under build/: the cross-built firmware, the
# native virtual board with its tests, and the same board under the address
# and undefined-behaviour sanitizers with the tests that run its code. Images
# land in build/firmware/, the simulator at build/bin/trellow-sim: CMake puts
# them in its own build directory unless told otherwise, and this file tells
# it. The sanitized simulator stays in build/cmake-asan/bin.

JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
# `make -jN` limits the builds below through make's job server (the '+' on
# their lines hands it on: make cannot tell that cmake --build runs make);
# without it they use JOBS jobs. ctest takes JOBS either way.
BUILD_JOBS = $(if $(filter -j%,$(MAKEFLAGS)),,-j $(JOBS))
EXERCISE ?= 5
FW_BUILD := build/cmake-firmware
HOST_BUILD := build/cmake-host
ASAN_BUILD := build/cmake-asan
SIM      := build/bin/trellow-sim
IMAGE    := build/firmware/trellow.elf
FW_DIRS  := -DTRELLOW_FIRMWARE_OUTPUT_DIR=$(CURDIR)/build/firmware
HOST_DIRS := -DTRELLOW_BIN_DIR=$(CURDIR)/build/bin -DTRELLOW_FIRMWARE_DIR=$(CURDIR)/build/firmware \
             -DTRELLOW_PYTHON_DIR=$(CURDIR)/build/python -DTRELLOW_SVD_FILE=$(CURDIR)/build/msp432p401r.svd

.PHONY: all firmware sim simulator sanitized run test check deps flash clean

all: firmware sim

deps:
	@bash scripts/setup-deps.sh

$(FW_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FW_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake \
	      -DTRELLOW_EXERCISE=$(EXERCISE) $(FW_DIRS)

$(HOST_BUILD)/CMakeCache.txt:
	cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Release $(HOST_DIRS)

# No build type: cmake/sanitize.cmake chooses the optimisation (and no
# NDEBUG).
$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DTRELLOW_SANITIZE=ON -DTRELLOW_FIRMWARE_DIR=$(CURDIR)/build/firmware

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

# The sanitized simulator and the model, debug and cli tests; they run the
# images `firmware` builds.
sanitized: $(ASAN_BUILD)/CMakeCache.txt
	cmake -DTRELLOW_FIRMWARE_DIR=$(CURDIR)/build/firmware $(ASAN_BUILD) >/dev/null
	+cmake --build $(ASAN_BUILD) $(BUILD_JOBS) -- --no-print-directory

# Runs the shipped image on the virtual board at the board's own pace; it
# builds only what it runs.
run: deps firmware simulator
	$(SIM) --realtime $(IMAGE)

# From scratch, as CI and a fresh machine see it.
test: deps
	rm -rf build
	$(MAKE) --no-print-directory check

# Incremental: rebuild what changed and run every test, then the sanitized
# ones. Both sets run, whatever the first gives; either failing fails check.
check: all sanitized
	@status=0; \
	ctest --test-dir $(HOST_BUILD) --output-on-failure -j $(JOBS) || status=1; \
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) || status=1; \
	exit $$status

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
