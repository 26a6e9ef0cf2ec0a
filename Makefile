# From a fresh Debian machine to a running program or a green test run. Every target
# installs what is missing first; the apt step is skipped when everything is there.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

BUILD_PACKAGES := cmake make g++ libboost-dev libssl-dev openssl
TEST_PACKAGES := libgtest-dev libgmock-dev curl clang libclang-rt-14-dev chromium libnss3-tools \
                 sslscan
# The WebKit browser test: the engine, its WebDriver and a virtual display. Recommends
# would add media and spelling packages that the test does not need.
WEBKIT_PACKAGES := libwebkit2gtk-4.1-0 webkit2gtk-driver xvfb
# Firefox ESR 153 is the first to ask before a web site calls this computer; Debian 12's
# main suite still has an older ESR, the security suite has 153.
FIREFOX_MIN_VERSION := 153

# Suites that the sanitizer builds leave out: the browser drives the plain build, and the
# fuzz targets carry their own sanitizers.
SANITIZER_EXCLUDE := browser|fuzz

.PHONY: all build run test check sanitize asan tsan bench clean deps-build deps-test

all: build

# $(1): packages; $(2): extra apt-get options.
define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $(2) $$missing; \
	fi
endef

deps-build:
	$(call install_missing,$(BUILD_PACKAGES))

deps-test: deps-build
	$(call install_missing,$(TEST_PACKAGES))
	$(call install_missing,$(WEBKIT_PACKAGES),--no-install-recommends)
	@version=$$(dpkg-query -W -f='$${Status} $${Version}\n' firefox-esr 2>/dev/null | sed -n 's/^install ok installed //p'); \
	if ! dpkg --compare-versions "$${version:-0}" ge $(FIREFOX_MIN_VERSION); then \
	  . /etc/os-release; echo "Installing: firefox-esr from $$VERSION_CODENAME-security"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
	    firefox-esr/$$VERSION_CODENAME-security; \
	  dpkg --compare-versions "$$(dpkg-query -W -f='$${Version}' firefox-esr)" ge $(FIREFOX_MIN_VERSION) || \
	    { echo "firefox-esr $(FIREFOX_MIN_VERSION) or newer is not available" >&2; exit 1; }; \
	fi
	@command -v npm >/dev/null || { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y nodejs npm; }
	@# The browser tests drive Debian's browsers; no tool may download a browser of its own.
	cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1 \
	  npm ci --no-audit --no-fund --loglevel=error

build: deps-build
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target autologin autologin-client

# Start the program in the foreground: type "true", "false" or "exit" as its parent would.
run: build
	build/autologin

# Every test: the plain build, then the whole suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer.
test: check sanitize

check: deps-test
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

sanitize: asan tsan

asan tsan: deps-test
	cmake -S . -B build-$@ $(CMAKE_FLAGS) \
	  -DAUTOLOGIN_SANITIZE=$(if $(filter asan,$@),address$(comma)undefined,thread)
	cmake --build build-$@ -j $(JOBS)
	cd build-$@ && ctest --output-on-failure -j $(JOBS) -LE '$(SANITIZER_EXCLUDE)'

comma := ,

# Speed and memory side by side with nginx on this machine; prints one table (about 5 min).
bench: deps-build
	BUILD=build bench/perf/run.sh

clean:
	rm -rf build build-asan build-tsan
