# Shared by scripts/run and scripts/test: package installation and the build.
set -euo pipefail

KX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Installs the Debian packages given, through sudo when not root; quick when all are present.
kx_install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# libqt6opengl6-dev: Qt Charts' CMake package needs it and qt6-charts-dev does not pull it in.
KX_RUNTIME_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev
    libcurl4-openssl-dev fonts-ipafont-gothic ca-certificates libcfitsio-dev libindi-dev indi-bin
    qt6-charts-dev libqt6opengl6-dev qt6-translations-l10n)
KX_TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev python3-pyftpdlib python3-openssl
    xvfb imagemagick clang libclang-rt-14-dev appstream desktop-file-utils vsftpd openssh-server
    openssh-client iproute2 openbox openssl)

# proftpd for the live-publishing tests, unpacked into <dir> (usr/sbin/proftpd, usr/lib/proftpd).
# Debian's proftpd and vsftpd packages conflict (each is "the" FTP server of the machine), and the
# tests run both, so proftpd is unpacked rather than installed; the libraries it needs are
# installed as usual. When it cannot be had, its tests say so and are skipped.
kx_unpack_proftpd() {
    local dir="$1"
    [ -x "$dir/usr/sbin/proftpd" ] && [ -f "$dir/usr/lib/proftpd/mod_tls.so" ] && return 0
    local work
    work=$(mktemp -d)
    # apt fetches as its own user where it can, and warns when that user cannot write here.
    chmod 755 "$work"
    chown _apt "$work" 2>/dev/null || true
    if ! (cd "$work" && apt-get download -q proftpd-core proftpd-mod-crypto); then
        echo "proftpd could not be fetched; its tests will be skipped"
        rm -rf "$work"
        return 0
    fi
    local deb depends dependency needed=()
    for deb in "$work"/*.deb; do
        IFS=',' read -ra depends <<< "$(dpkg-deb -f "$deb" Depends)"
        for dependency in "${depends[@]}"; do
            dependency="${dependency%%|*}"  # the first alternative
            dependency="${dependency%%(*}"  # without its version
            dependency="${dependency// /}"
            # The daemon's own set-up (accounts, PAM, services) is not used by the tests.
            case "$dependency" in
                proftpd* | adduser | ucf | libpam-runtime | netbase | "") ;;
                *) needed+=("$dependency") ;;
            esac
        done
    done
    kx_install_packages "${needed[@]}"
    mkdir -p "$dir"
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$dir"; done
    rm -rf "$work"
}

# kx_build <build dir> <build type> [extra cmake arguments]
kx_build() {
    local dir="$1" type="$2"
    shift 2
    cmake -S "$KX_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}
