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

# Suites that the sanitizer builds leave out: the browser drives the plain build, the fuzz
# targets carry their own sanitizers, and the release builds programs of its own.
SANITIZER_EXCLUDE := browser|fuzz|release

.PHONY: all build run test check sanitize asan tsan fuzz bench clean deps-build deps-test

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

# The plain build's tests include the Windows program under Wine (label windows) and two
# release builds (label release).
check: deps-test deps-release windows
	cmake -S . -B build $(CMAKE_FLAGS) -DAUTOLOGIN_WINDOWS_PROGRAM=$(CURDIR)/$(WINDOWS_BUILD)/autologin.exe
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS) -LE fuzz_timed

sanitize: asan tsan

asan tsan: deps-test
	cmake -S . -B build-$@ $(CMAKE_FLAGS) \
	  -DAUTOLOGIN_SANITIZE=$(if $(filter asan,$@),address$(comma)undefined,thread)
	cmake --build build-$@ -j $(JOBS)
	cd build-$@ && ctest --output-on-failure -j $(JOBS) -LE '$(SANITIZER_EXCLUDE)'

comma := ,

# Timed fuzzing (20 s a target) on top of the seed replay that make test runs; for longer
# runs: tests/fuzz/run.sh all SECONDS.
fuzz: deps-test
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -L fuzz_timed

# Speed and memory side by side with nginx on this machine; prints one table (about 5 min).
bench: deps-build
	BUILD=build bench/perf/run.sh

# ---- Windows -------------------------------------------------------------------------------
# The Windows program, cross-built with mingw-w64 into build-windows/: one static
# autologin.exe (and autologin-client.exe). OpenSSL for mingw is built once from Debian's
# source package and kept in $(OPENSSL_MINGW_CACHE). `make check` tests the result under Wine.
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix wine64 wine
OPENSSL_MINGW_CACHE ?= /var/cache/autologin
WINDOWS_BUILD := build-windows

.PHONY: windows deps-windows

# Wine's recommended packages (32-bit Wine, fonts, media) would add much and serve nothing here.
deps-windows: deps-build
	$(call install_missing,$(WINDOWS_PACKAGES),--no-install-recommends)

# The credential tool runs during the build, so it comes from the native build in build/.
windows: deps-windows
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target embed_credentials
	JOBS=$(JOBS) OPENSSL_CACHE=$(OPENSSL_MINGW_CACHE) tools/build-windows.sh $(WINDOWS_BUILD) \
	  $(CURDIR)/build/tools/embed_credentials $(CMAKE_FLAGS)
	@# The Windows parent that drives the program in the tests under Wine.
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target autologin-scripted-parent
# ---- end of Windows ------------------------------------------------------------------------

# ---- Release -------------------------------------------------------------------------------
# The shipping programs for Linux and Windows in dist/ (docs/deployment.md, "Releasing"):
#   make release CMAKE_FLAGS="-D... (the deployment's credentials)" [SIGN_KEY=... SIGN_CERT=...]
# RELEASE_TEST=1 allows the development credentials, for a release that is never shipped.
RELEASE_PACKAGES := osslsigncode

.PHONY: release deps-release

deps-release: deps-windows
	$(call install_missing,$(RELEASE_PACKAGES),--no-install-recommends)

release: deps-release
	JOBS=$(JOBS) OPENSSL_CACHE=$(OPENSSL_MINGW_CACHE) CMAKE_FLAGS="$(CMAKE_FLAGS)" \
	  RELEASE_TEST=$(RELEASE_TEST) SIGN_KEY="$(SIGN_KEY)" SIGN_CERT="$(SIGN_CERT)" tools/release.sh
# ---- end of Release ------------------------------------------------------------------------

clean:
	rm -rf build build-asan build-tsan $(WINDOWS_BUILD) build-release dist
