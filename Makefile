# make test: install what is missing, configure, build, run every test.
# make demo: install, build, then run the main job on the built-in test camera.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DVQ_WERROR=ON
endif

.PHONY: all deps configure build test demo format clean fuzz test-sanitize test-camera bench package

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# make test-sanitize: all tests in build-asan (address,undefined), the threaded ones in
# build-tsan2 (thread).
test-sanitize: deps
	bash scripts/test-sanitize.sh $(CMAKE_FLAGS)

# make test-camera: vqrecord against Linux's virtual camera (vivid) in a QEMU guest that
# boots Debian's kernel; no KVM needed (scripts/camera-test/run.sh).
test-camera: configure
	cmake --build $(BUILD) -j $(JOBS) --target vqrecord vqx record_button_probe
	bash scripts/camera-test/run.sh $(BUILD)

# make fuzz SECONDS=N: every fuzz program N seconds in build-fuzz (clang); fails on a finding.
SECONDS ?= 60
fuzz: deps
	bash scripts/fuzz.sh build-fuzz $(SECONDS)

# make package: the Debian package, $(BUILD)/vq_VERSION_ARCH.deb.
package: build
	cmake --build $(BUILD) --target package

demo: build
	bash scripts/demo.sh $(BUILD)

# make bench: a release build of the programs and the benchmarks, then bench/run, which
# prints the figures and writes docs/performance.md.
BENCH_BUILD ?= build-release
BENCH_TARGETS = vqx vqplay vqrecord encode_bench engine_bench measure first_event_shim day_bench \
  retention_bench avsync_bench second_beeps beep_onsets_probe
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target $(BENCH_TARGETS)
	bash bench/run $(BENCH_BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
