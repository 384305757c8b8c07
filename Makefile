# Front door of the build. `make sim` boots the simulated router;
# `make check` installs what is missing, builds, stages and runs every test.

BUILD  ?= build
TARGET_BUILD ?= build-mipsel
SAN_BUILD ?= build-asan
# The daemons that parse what modems and field devices send, and the web
# stack's programs that parse what browsers send, run their tests once more
# under the address and undefined-behaviour sanitizers. Tests that run the web
# framework's Lua are left out: Debian's lua5.1 cannot load C modules built
# with the sanitizers.
SAN_TESTS ?= ^(test_cellulard_|system_cellulard_test_(answers|channel|hangup|startup|status)$$|modbus_gw_|system_modbus-rtu-to-tcp_test_service$$|test_rpcd|test_luci_cgi|system_platform_luci_test_(gateway|files|sessions|uci)$$)
# The fuzz targets of fuzz/ (clang's libFuzzer with both sanitizers):
# `make fuzz` runs each for FUZZ_SECONDS, FUZZ_JOBS at a time.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 180
FUZZ_JOBS ?= 4
FUZZ_TARGETS ?=
JOBS   ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build rootfs image check sim target-build rootfs-target check-target check-sanitize fuzz-build fuzz check-fuzz clean

all: build

deps:
	tools/setup

# The generated Makefile, not the cache, marks a finished configuration: a
# failed one leaves a cache behind and must run again.
$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

configure: $(BUILD)/Makefile

build: configure
	cmake --build $(BUILD) -j$(JOBS)

rootfs: build
	tools/mkrootfs $(BUILD)

# The firmware image from the staged tree (board/README.md).
image: rootfs
	cmake --build $(BUILD) --target image

# The benchmarks' quick runs (label bench) come after the tests, one at a
# time, so that the test run's load does not fall on them.
check: deps
	$(MAKE) build rootfs image
	cd $(BUILD) && ctest -j$(JOBS) -LE bench --output-on-failure
	cd $(BUILD) && ctest -L bench --output-on-failure

sim: deps
	$(MAKE) build rootfs
	tools/sim $(BUILD)

# Cross build for the router's MIPS little-endian target; the unit tests run
# under qemu-user, then the boot check boots the target's root tree on the
# emulated Malta board.
target-build:
	cmake -S . -B $(TARGET_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/tools/mipsel-toolchain.cmake $(CMAKE_FLAGS)
	cmake --build $(TARGET_BUILD) -j$(JOBS)

rootfs-target: target-build
	tools/mkrootfs-target $(TARGET_BUILD)

check-target: deps
	$(MAKE) target-build
	cd $(TARGET_BUILD) && ctest -j$(JOBS) -L unit --output-on-failure
	$(MAKE) rootfs-target
	cd $(TARGET_BUILD) && ctest -L target --output-on-failure

# The same programs built with AddressSanitizer and UndefinedBehaviorSanitizer,
# staged and tested in the sandbox.
check-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DQELM_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j$(JOBS)
	tools/mkrootfs $(SAN_BUILD)
	cd $(SAN_BUILD) && ctest -j$(JOBS) -R '$(SAN_TESTS)' --output-on-failure

fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DQELM_FUZZ=ON -DQELM_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target qelm_fuzz

fuzz: fuzz-build
	fuzz/run --build $(FUZZ_BUILD) --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS) $(FUZZ_TARGETS)

# Each fuzz target once over its seeds and regression inputs (CI).
check-fuzz: fuzz-build
	cd $(FUZZ_BUILD) && ctest -j$(JOBS) -L fuzz --output-on-failure

clean:
	rm -rf $(BUILD) $(TARGET_BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
