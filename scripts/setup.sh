#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
#   scripts/setup.sh             the build's packages
#   scripts/setup.sh PACKAGE...  these packages instead (the benchmarks' tools)
set -euo pipefail

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

updated=0
install_missing() {
    local missing=() p
    for p in "$@"; do
        installed "$p" || missing+=("$p")
    done
    [ "${#missing[@]}" -gt 0 ] || return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    if [ "$updated" = 0 ]; then
        "${sudo_cmd[@]}" apt-get update -qq
        updated=1
    fi
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
}

if [ "$#" -gt 0 ]; then
    install_missing "$@"
    exit 0
fi

packages=(cmake g++ make libboost-dev libboost-program-options-dev zlib1g-dev libgtest-dev googletest)
if [ "${VARNEL_SETUP_EXTRA:-}" = "1" ]; then
    # Sanitizer and fuzzing runs of CI need clang and the runtime of that same clang version.
    packages+=(clang)
    # setfacl and getfacl, for the tests of a replaced file's ACL (they skip without them).
    packages+=(acl)
    # bcftools, for the VCF recipe test's reading of the VCF written back (skipped without it).
    packages+=(bcftools)
fi
install_missing "${packages[@]}"

if [ "${VARNEL_SETUP_EXTRA:-}" = "1" ]; then
    version=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
    if [ -z "$version" ]; then
        echo "Cannot tell the version of the installed clang" >&2
        exit 1
    fi
    # The sanitizer and libFuzzer runtime: its own package libclang-rt-N-dev in newer releases,
    # part of libclang-common-N-dev (installed with clang-N) in older ones.
    runtime=libclang-rt-$version-dev
    if dpkg -L "libclang-common-$version-dev" 2>/dev/null | grep 'libclang_rt\.asan' >/dev/null; then
        runtime=libclang-common-$version-dev
    fi
    install_missing "$runtime"
fi
