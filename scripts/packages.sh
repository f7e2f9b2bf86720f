# shellcheck shell=bash
# The Debian packages the project needs, and the step that installs the
# missing ones. Sourced by scripts/test and scripts/demo (bash).
# fonts-liberation: the programs' "Courier New" and "Arial" faces, whatever
# other fonts the machine holds.
qbx_packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev clang
              libclang-rt-14-dev qt6-base-dev libusb-1.0-0-dev binutils pkg-config
              xvfb xauth srecord locales-all fonts-liberation
              xdg-utils)

# Installs what is missing when run as root; otherwise says what to run and
# fails.
qbx_install_missing_packages() {
  local missing=() p
  for p in "${qbx_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -eq 0 ]]; then
    echo "== installing: ${missing[*]}"
    apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" && return 0
    echo "installing ${missing[*]} failed" >&2
    return 1
  fi
  echo "missing packages; run as root:" >&2
  echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}" >&2
  return 1
}
