# The two quick-start commands: `make demo` and `make test`.
PRESET ?= host
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: all deps deps-build configure build test demo qemu bench fuzz format clean

all: build

# Installs what a fresh Debian 12 machine lacks (as root, with apt-get): the
# build's packages, and with `deps` the test set's extras too.
deps:
	@scripts/install-deps.sh test

deps-build:
	@scripts/install-deps.sh build

configure: deps-build
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

# The memcheck test runs the release preset's smbus-sim (valgrind cannot run
# sanitizer builds), and the package test unpacks the Debian package made
# from that tree: both are built there first.
test: deps build
	cmake --preset release > /dev/null
	cmake --build --preset release -j $(JOBS) --target smbus-sim uefi_images uefi_images_q35 uefi_images_q35_debug smbus_shell_help pch_smbus_test_kit man_pages
	rm -f build/release/package/*.deb
	cd build/release && cpack > /dev/null
	ctest --preset $(PRESET) -j $(JOBS)

# Only what the demo runs: the release smbus-sim (optimised, no sanitizers),
# configured without the tests, so that the first minute is not spent
# building them.
DEMO_DIR := build/release
demo:
	@scripts/install-deps.sh demo
	@echo "demo: configuring $(DEMO_DIR) (release preset: optimised, no sanitizers, no tests)"
	@mkdir -p $(DEMO_DIR)
	@cmake --preset release -DPCH_SMBUS_TESTS=OFF > $(DEMO_DIR)/demo-configure.log 2>&1 || \
	  { cat $(DEMO_DIR)/demo-configure.log; exit 1; }
	@echo "demo: building smbus-sim with $(JOBS) jobs (the driver, the simulator and the tool)"
	@cmake --build --preset release -j $(JOBS) --target smbus-sim
	@echo "demo: running $(DEMO_DIR)/Tools/smbus-sim"
	@scripts/demo.sh $(DEMO_DIR)

# Boots the q35 images in QEMU with OVMF and shows the firmware's, the
# shell's and the driver's output.
qemu: deps build
	@scripts/qemu.sh $(BUILD_DIR)

# Benchmarks on the optimised build without sanitizers (the release preset):
# writes docs/performance.md. Times `make test` too (a few minutes); set
# BENCH_ARGS=--skip-suite to leave that out.
bench: build
	@scripts/install-deps.sh bench
	cmake --preset release -DPCH_SMBUS_TESTS=ON
	cmake --build --preset release -j $(JOBS)
	@python3 scripts/bench.py $(BENCH_ARGS)

# A fuzz campaign by hand: FUZZ_TARGET (protocol or input) for FUZZ_SECONDS
# with FUZZ_JOBS workers in parallel, from the seed corpus; what it finds
# stays in build/<preset>/Fuzz/campaign-<target>.
FUZZ_TARGET ?= protocol
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 6
fuzz: build
	python3 Tests/Fuzz/run_fuzz.py --fuzzer $(BUILD_DIR)/Fuzz/$(FUZZ_TARGET)_fuzz \
	  --seeds Tests/Fuzz/corpus/$(FUZZ_TARGET) --work $(BUILD_DIR)/Fuzz/campaign-$(FUZZ_TARGET) \
	  --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS) \
	  $(if $(wildcard Tests/Fuzz/$(FUZZ_TARGET).dict),--dict Tests/Fuzz/$(FUZZ_TARGET).dict)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
