#!/usr/bin/env bash
# scripts/test, scripts/test-linux and scripts/build-deb answer their arguments: the usage, one
# suite, an unknown one, and the trees a package must not be made from. Nothing is built.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d -t varn-scripts.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# run NAME CMD...: runs CMD, keeping its exit status in rc and its output in out.
run() {
  local name=$1; shift
  out=$("$@" 2>&1) && rc=0 || rc=$?
  echo "--- $name: exit $rc"
}
expect() {  # expect NAME STATUS TEXT...: the last run ended with STATUS and said each TEXT
  local name=$1 status=$2; shift 2
  [[ $rc == "$status" ]] || fail "$name: exit $rc, not $status: $out"
  local text
  for text in "$@"; do grep -qF -- "$text" <<<"$out" || fail "$name: no \"$text\" in: $out"; done
}

# scripts/test: the usage lists every suite with its command; one suite runs alone.
run "test --help" "$root/scripts/test" --help
expect "test --help" 0 "web            scripts/test-web" "linux-asan     scripts/test-linux linux-asan -LE e2e" \
  "linux-tsan" "fuzz-edid      scripts/fuzz-edid 60" "windows-cross" "linux          VARN_BUILD_TARGET=varn_plain_suite"
run "test unknown" "$root/scripts/test" linux-msan
expect "test unknown" 2 "no suite 'linux-msan'" "usage: scripts/test"
run "test one suite" "$root/scripts/test" --dry-run linux-tsan
expect "test one suite" 0 "::: suite linux-tsan: VARN_BUILD_TARGET=varn_tsan_suite"
[[ $(grep -c '^::: suite' <<<"$out") == 1 ]] || fail "test one suite: more than linux-tsan: $out"
run "test every suite" "$root/scripts/test" --dry-run
[[ $(grep -c '^::: suite' <<<"$out") == 6 ]] || fail "test every suite: not six suites: $out"

# scripts/test-linux lists its presets instead of handing --help to CMake.
run "test-linux --help" "$root/scripts/test-linux" --help
expect "test-linux --help" 0 "linux        " "linux-asan   " "linux-tsan   " "VARN_BUILD_TARGET"
run "test-linux unknown" "$root/scripts/test-linux" windows-cross
expect "test-linux unknown" 2 "no Linux preset 'windows-cross'"

# scripts/build-deb: trees it refuses before building anything. A tree is named from where the
# caller stands.
tree() {  # tree FOLDER ORIGIN WEB: a configured tree's cache, as far as build-deb reads it
  mkdir -p "$work/$1"
  printf '%s\n' "CMAKE_PROJECT_VERSION:STATIC=0.3.0" "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo" \
    "VARN_SANITIZE:STRING=" "VARN_API_ORIGIN:STRING=$2" "VARN_EMBEDDED_WEB_UI:INTERNAL=$3" >"$work/$1/CMakeCache.txt"
}
tree placeholder https://desk.example "$root/config/placeholder-web"
tree loopback http://127.0.0.1:47110 "$root/web/dist/browser"
tree localhost http://localhost:8080 "$root/web/dist/browser"
cd "$work"
run "build-deb placeholder" "$root/scripts/build-deb" placeholder
expect "build-deb placeholder" 1 "$work/placeholder embeds the placeholder page" "npm run build"
run "build-deb loopback" "$root/scripts/build-deb" loopback
expect "build-deb loopback" 1 "talks to http://127.0.0.1:47110, on this computer" "--allow-loopback-origin"
run "build-deb localhost" "$root/scripts/build-deb" localhost
expect "build-deb localhost" 1 "talks to http://localhost:8080"
run "build-deb missing" "$root/scripts/build-deb" nowhere
expect "build-deb missing" 1 "no build tree at nowhere"
mkdir empty
run "build-deb unconfigured" "$root/scripts/build-deb" empty
expect "build-deb unconfigured" 1 "$work/empty is no configured build tree" "cmake --preset linux -DVARN_API_ORIGIN="
run "build-deb option" "$root/scripts/build-deb" --sign
expect "build-deb option" 2 "unknown option --sign"

# The Windows installer's build refuses the same, before it needs any of its files.
msi=$root/packaging/windows/build-msi
run "build-msi placeholder" "$msi" --origin https://desk.example --web-ui "$root/config/placeholder-web" x.msi 0.3.0 a b c d
expect "build-msi placeholder" 1 "embeds the placeholder page"
run "build-msi loopback" "$msi" --origin http://127.0.0.1:47110 --web-ui "$root/web/dist/browser" x.msi 0.3.0 a b c d
expect "build-msi loopback" 1 "talks to http://127.0.0.1:47110, on this computer" "VARN_MSI_LOOPBACK_ORIGIN"

((failures == 0)) || exit 1
echo PASS
