# Everything a fresh Debian machine needs, from nothing to a running program or a green
# test run. The apt step is skipped when every package is already there.
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := cmake make g++ libboost-dev libssl-dev libgtest-dev libgmock-dev openssl curl

.PHONY: all deps build test run clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	$(BUILD)/autologin

clean:
	rm -rf $(BUILD)
