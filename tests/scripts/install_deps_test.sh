#!/usr/bin/env bash
# scripts/install-deps as a user without sudo, with a package missing: it lists what is missing
# and the command for root, and exits 2. The system is this one with dpkg's records replaced by a
# copy in a private mount namespace that says one package (acl) is not installed, and sudo, where
# there is one, hidden; nothing outside the namespace changes. Needs root (skipped otherwise).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [[ -z "${VARN_INSTALL_DEPS_INNER:-}" ]]; then
  if ((EUID != 0)); then
    echo "SKIP: a private mount namespace needs root"
    exit 77
  fi
  VARN_INSTALL_DEPS_INNER=1 exec unshare --mount --propagation private -- "$0" "$@"
fi
work=$(mktemp -d -t varn-install-deps.XXXXXX)
# The namespace's mounts go with it; the folder is left to remove.
trap 'umount -l /var/lib/dpkg/status 2>/dev/null; umount -l "$work" 2>/dev/null; rmdir "$work"' EXIT
mount -t tmpfs -o mode=0755 varn-install-deps "$work"
awk 'BEGIN { RS = ""; ORS = "\n\n" }
  /(^|\n)Package: acl\n/ { sub(/Status: install ok installed/, "Status: deinstall ok config-files") } { print }' \
  /var/lib/dpkg/status >"$work/status"
grep -A2 '^Package: acl$' "$work/status" | grep -q 'deinstall' || { echo "FAIL: acl is not in dpkg's records"; exit 1; }
mount --bind "$work/status" /var/lib/dpkg/status
if sudo=$(command -v sudo); then mount --bind /dev/null "$sudo"; fi
# A copy the user can read, wherever this clone lies.
mkdir -p "$work/scripts"
cp "$root/scripts/install-deps" "$work/scripts/"
chmod -R a+rX "$work"
rc=0
out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups -- env -i PATH=/usr/bin:/bin HOME="$work" \
  bash "$work/scripts/install-deps" 2>&1) || rc=$?
echo "$out"
[[ $rc == 2 ]] || { echo "FAIL: exit $rc, not 2"; exit 1; }
grep -q "missing Debian packages: acl$" <<<"$out" || { echo "FAIL: acl is not listed as missing"; exit 1; }
grep -qF "apt-get update && apt-get install -y acl" <<<"$out" || { echo "FAIL: no command for root"; exit 1; }
echo PASS
