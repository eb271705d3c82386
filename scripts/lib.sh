# Shared by the project's scripts: installs what is missing, on a Debian 12 machine.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# VORNHOLD8_JOBS, when set, is the most jobs any script runs at once: Ninja's, clang-tidy's and
# ctest's. Unset, each keeps its own default (Ninja's, one clang-tidy a core, the test presets' 8).
if [[ -n ${VORNHOLD8_JOBS:-} && ! $VORNHOLD8_JOBS =~ ^[1-9][0-9]*$ ]]; then
  echo "VORNHOLD8_JOBS must be a positive whole number, not '$VORNHOLD8_JOBS'" >&2
  exit 2
fi
JOBS=()
[[ -z ${VORNHOLD8_JOBS:-} ]] || JOBS=(-j "$VORNHOLD8_JOBS")
PACKAGES=(cmake ninja-build g++ g++-arm-linux-gnueabihf qemu-user googletest pkg-config clang-format clang-tidy)

ensure_packages() {
  local missing=()
  local package
  for package in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# Configures and builds a preset: all its targets, or only those named after it.
build_preset() {
  local preset=$1 targets=()
  shift
  if (($#)); then
    targets=(--target "$@")
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" "${JOBS[@]}" "${targets[@]}"
}

test_preset() {
  ctest --preset "$1" "${JOBS[@]}"
}
