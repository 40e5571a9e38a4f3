# The two commands of the README: `make run` and `make test`. Both install
# what is missing on a Debian 12 machine first.

SHELL := /bin/bash
BUILD := build
SAN_BUILD := build/sanitize
RUN_DIR := $(BUILD)/run
FUZZ_SECONDS ?= 20

# Debian packages the build and the tests need.
PACKAGES := cmake ninja-build g++ pkg-config \
  qt6-base-dev libgl-dev \
  libasio-dev libsimpleini-dev libicu-dev libsqlite3-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-14-dev \
  xvfb xauth iproute2 \
  tftpd-hpa srecord

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# CI builds (CI=true, as .ci/run and most CI services set) treat warnings as
# errors.
CMAKE_FLAGS := -DLORVEX_WERROR=$(if $(filter true,$(CI)),ON,OFF)

.PHONY: all deps configure build run test test-core test-sanitize fuzz bench screenshots clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

configure: deps
	cmake --preset default $(CMAKE_FLAGS)

build: configure
	cmake --build --preset default

# Starts the standard edition with its data under the build tree; headless
# when there is no display.
run: build
	mkdir -p $(RUN_DIR)
	exec $(BUILD)/bin/lorvex-server --dir $(RUN_DIR) $$( [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] || echo --headless )

test-core: build
	QT_QPA_PLATFORM=offscreen ctest --preset default

# clang build: every test again under ASan/UBSan (the end-to-end runs of the
# headless server included), and each fuzz target for FUZZ_SECONDS.
test-sanitize: deps
	cmake --preset sanitize $(CMAKE_FLAGS) -DLORVEX_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build --preset sanitize
	ctest --preset sanitize

# Both suites, with the machine's routes, addresses and permanent neighbour
# entries compared before and after: no test may change them.
test:
	tests/machine-network.sh $(MAKE) --no-print-directory test-core test-sanitize

# The fuzz targets alone, longer (FUZZ_SECONDS=1800 make fuzz): all of them
# at once, one core each; a finding fails the run and names its reproducer.
fuzz: deps
	cmake --preset sanitize $(CMAKE_FLAGS) -DLORVEX_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build --preset sanitize
	fuzz/run-all.sh $(SAN_BUILD) $(FUZZ_SECONDS)

bench: build
	for b in $(BUILD)/bin/bench_*; do "$$b"; done

# Pictures of every page of the main window and of the help window, drawn
# offscreen, in build/screenshots.
screenshots: build
	for e in standard factory surgard installer; do \
	  QT_QPA_PLATFORM=offscreen $(BUILD)/bin/lorvex-screenshots --out $(BUILD)/screenshots --edition $$e || exit 1; \
	done
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/lorvex-config-screenshots --out $(BUILD)/screenshots
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/lorvex-config-screenshots --out $(BUILD)/screenshots --surgard
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/lorvex-radio-screenshots --out $(BUILD)/screenshots

clean:
	rm -rf $(BUILD)
