#!/usr/bin/env bash
# The Windows installer as an administrator uses it, under Wine on an X desktop, in a network
# namespace with the service emulator: an older package installed silently, then this one over
# it (one product left, this one's files), the same one again, the older one refused; the
# files, the start-menu shortcut, the uninstall entry and the start at sign-in (64-bit, nothing
# under WOW6432Node); the program started by the sign-in value's command shows its tray and
# uploads its first readings; the removal ends it and takes away everything it installed, and
# leaves the user's log, sign-in and own keys. AUTOSTART=0 installs without the sign-in value,
# and an upgrade that does not repeat it keeps it so.
#   installer_test.sh PACKAGE.msi BUILD_MSI PROGRAM.exe LOADER.dll NOTICES.txt ICON.ico \
#                     STORE_TOKEN.exe EMULATOR EMULATOR_CONFIG PORT PREFIX_DIR
set -euo pipefail
[[ -z "${VARN_E2E_TRACE:-}" ]] || set -x  # VARN_E2E_TRACE=1 shows every step
msi=$(realpath "$1") build_msi=$(realpath "$2") program=$(realpath "$3") loader=$(realpath "$4")
notices=$(realpath "$5") icon=$(realpath "$6") store_token=$(realpath "$7")
emulator=$8 emulator_config=$9 port=${10} prefix=$(realpath -m "${11}")
here=$(cd "$(dirname "$0")" && pwd)

fail_logs() { printf '%s\n' "${log_file:-}" "${work:-}/program.out" "${work:-}/msiexec.out" "${work:-}/emulator.log"; }
# shellcheck source=../lib/netns.sh
source "$here/../lib/netns.sh"
# shellcheck source=wine_desktop.sh
source "$here/wine_desktop.sh"
[[ -x $emulator ]] || fail "no service emulator at $emulator (build the linux preset first)"
varn_netns_reexec "$0" "$@"

# ---- inside the namespace
gateway_mac=02:00:5e:10:00:02
begin_wine_session wine-msi $gateway_mac "$emulator" "$emulator_config" "$port" "$prefix"

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
# The installed products named "plovanti Varn", one "PRODUCTCODE VERSION" line each.
products() {
  winecmd reg query "$uninstall_key" /s | awk '
    /^HKEY_/ { key = $0; sub(/.*\\/, "", key) }
    $1 == "DisplayName" && $3 == "plovanti" && $4 == "Varn" { named[key] = 1 }
    $1 == "DisplayVersion" { version[key] = $3 }
    END { for (k in named) print k, version[k] }'
}
msiexec() {  # ARGS...: the installer's exit code in $status, its output in msiexec.out
  status=0
  timeout 180 wine msiexec "$@" /qn </dev/null >"$work/msiexec.out" 2>&1 || status=$?
}

# What an earlier, interrupted run left in the kept prefix.
for code in $(products | cut -d' ' -f1); do msiexec /x "$code"; done
[[ -z $(products) ]] || fail "an earlier run's product stays: $(products)"
users=$prefix/drive_c/users
rm -rf "$users"/*/AppData/Local/com.plovanti.client
wine reg delete 'HKCU\Software\Classes\plovanti-desktop' /f </dev/null >/dev/null 2>&1 || true

# An older package of the same product: an earlier version, files that differ from this one's.
version=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }')
IFS=. read -r major minor build <<<"$version"
if ((build > 0)); then older=$major.$minor.$((build - 1))
elif ((minor > 0)); then older=$major.$((minor - 1)).0
else older=$((major - 1)).255.0; fi
cp "$program" "$work/older.exe" && printf 'an older build' >>"$work/older.exe"
printf 'older notices\r\n' >"$work/older-notices.txt"
older_msi=$work/plovanti-varn-$older-x64.msi
"$build_msi" "$older_msi" "$older" "$work/older.exe" "$loader" "$work/older-notices.txt" "$icon" >"$work/build-msi.out" 2>&1 ||
  fail "could not build the older package: $(cat "$work/build-msi.out")"

win() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }
msiexec /i "$(win "$older_msi")"
[[ $status == 0 ]] || fail "installing $older ended with $status"
[[ $(products | cut -d' ' -f2) == "$older" ]] || fail "after installing $older: products [$(products)]"

# This one over it: a major upgrade, one product left, the newer files.
msiexec /i "$(win "$msi")"
[[ $status == 0 ]] || fail "upgrading to $version ended with $status"
[[ $(products | wc -l) == 1 && $(products | cut -d' ' -f2) == "$version" ]] ||
  fail "after the upgrade to $version: products [$(products)]"
folder="$prefix/drive_c/Program Files/plovanti Varn"
check_files() {
  [[ $(cd "$folder" 2>/dev/null && ls | sort | tr '\n' ' ') == 'THIRD-PARTY-NOTICES.txt WebView2Loader.dll plovanti-varn.exe ' ]] ||
    fail "the program's folder holds [$(ls "$folder" 2>&1 | tr '\n' ' ')]"
  cmp -s "$folder/plovanti-varn.exe" "$program" || fail "the installed program is not this package's"
  cmp -s "$folder/WebView2Loader.dll" "$loader" || fail "the installed WebView2Loader.dll is not the genuine loader"
  cmp -s "$folder/THIRD-PARTY-NOTICES.txt" "$notices" || fail "the installed notices are not this package's"
}
check_files
grep -q 'Redistribution and use in source and binary forms' "$folder/THIRD-PARTY-NOTICES.txt" ||
  fail "the notices lack the loader's licence"
[[ ! -e "$prefix/drive_c/Program Files (x86)/plovanti Varn" ]] || fail "files went to the 32-bit Program Files"

# The same package again changes nothing and succeeds; the older one is refused, with its message.
msiexec /i "$(win "$msi")"
[[ $status == 0 ]] || fail "installing $version again ended with $status"
[[ $(products | cut -d' ' -f2) == "$version" ]] || fail "after installing $version again: products [$(products)]"
msiexec /i "$(win "$older_msi")"
[[ $status == $((1603 & 255)) ]] || fail "installing $older over $version ended with $status, not the fatal error 1603"
[[ $(products | cut -d' ' -f2) == "$version" ]] || fail "the refused downgrade changed the products: [$(products)]"
msiinfo export "$older_msi" LaunchCondition | grep -q $'^NOT WIX_DOWNGRADE_DETECTED\tA newer version of plovanti Varn is already installed.' ||
  fail "no downgrade message in the package"
check_files

# The uninstall entry, the start at sign-in and the shortcut; the 64-bit registry only.
code=$(products | cut -d' ' -f1)
entry=$(winecmd reg query "$uninstall_key\\$code")
for want in 'DisplayName    REG_SZ    plovanti Varn' 'Publisher    REG_SZ    Plovanti' "DisplayVersion    REG_SZ    $version" \
  'NoModify    REG_DWORD    0x1' 'InstallLocation    REG_SZ    C:\Program Files\plovanti Varn\'; do
  grep -qF "    $want" <<<"$entry" || fail "the uninstall entry lacks [$want]: $entry"
done
# Windows Installer keeps the product's icon (ARPPRODUCTICON) beside its cached package.
packed=$(sed -E 's/[{}-]//g' <<<"$code" | sed -E 's/^(.{8})(.{4})(.{4})(.{16})$/\1 \2 \3 \4/' | awk '
  function rev(s,  r, i) { r = ""; for (i = length(s); i > 0; i--) r = r substr(s, i, 1); return r }
  function pairs(s,  r, i) { r = ""; for (i = 1; i < length(s); i += 2) r = r substr(s, i + 1, 1) substr(s, i, 1); return r }
  { print rev($1) rev($2) rev($3) pairs($4) }')
product_icon=$(winecmd reg query "HKLM\\Software\\Classes\\Installer\\Products\\$packed" /v ProductIcon | awk -F'    ' '/ProductIcon/ { print $4 }')
[[ -n $product_icon ]] || fail "the product has no icon"
cmp -s "$(winepath -u "$product_icon" 2>/dev/null)" "$icon" || fail "the product's icon [$product_icon] is not the program's icon"
exe_path='C:\Program Files\plovanti Varn\plovanti-varn.exe'
run_value=$(winecmd reg query "$run_key" /v 'plovanti Varn' /reg:64 | awk -F'    ' '/plovanti Varn/ { print $3 "|" $4 }')
[[ $run_value == "REG_SZ|\"$exe_path\"" ]] || fail "the sign-in value is [$run_value], not the quoted program path"
for hidden in 'HKLM\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Run' 'HKLM\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall'; do
  winecmd reg query "$hidden" /s | grep -qi 'plovanti' && fail "the 32-bit registry holds the product: $hidden"
done
# A per-machine shortcut; Wine puts it in the installing user's start menu where Windows takes
# the one of all users.
shortcuts() { find "$prefix/drive_c" -path '*/Start Menu/Programs/plovanti Varn.lnk' 2>/dev/null; }
[[ $(shortcuts | wc -l) == 1 ]] || fail "start-menu shortcuts: [$(shortcuts)]"
grep -qa 'plovanti-varn.exe' "$(shortcuts)" || fail "the shortcut does not lead to the program"

# ---- The program, signed in, started by the sign-in value's command as a sign-in starts it.
store_signed_in "$store_token"

# None of the installations above started the program: it would have written its log.
find_log() {
  log_file=$(ls "$users"/*/AppData/Local/com.plovanti.client/logs/plovanti-varn.log 2>/dev/null | head -1)
  [[ -n $log_file ]]
}
find_log && fail "an installation started the program"

cd "$work"
command=${run_value#REG_SZ|}
eval "set -- $command"  # the command line's one quoted argument: the program's path
wine "$1" </dev/null >>"$work/program.out" 2>&1 &
program_pid=$!
pids+=($program_pid)
alive() { kill -0 "$program_pid" 2>/dev/null; }
wait_for 30 find_log || { alive || fail "the installed program ended"; fail "the installed program wrote no log"; }
wait_for 30 tray_shown || { alive || fail "the installed program ended"; fail "no tray icon of the installed program"; }
wait_for 30 uploaded || fail "no activity upload of the installed program reached the emulator: $(requests | head -c 2000)"
registered() { wine reg query 'HKCU\Software\Classes\plovanti-desktop' /ve </dev/null >/dev/null 2>&1; }
wait_for 30 registered || fail "the installed program did not register its link scheme"
alive || fail "the installed program ended"

# ---- Removal while it runs: the program is ended first, everything installed goes, the user's
# own data stays.
msiexec /x "$(win "$msi")"
[[ $status == 0 ]] || fail "the removal ended with $status"
ended() { ! alive; }
wait_for 20 ended || fail "the removal left the program running"
[[ -z $(products) ]] || fail "the removal left products: [$(products)]"
[[ ! -e $folder ]] || fail "the removal left the program's folder: $(ls -A "$folder")"
[[ -z $(shortcuts) ]] || fail "the removal left the shortcut: $(shortcuts)"
winecmd reg query "$run_key" /s | grep -q 'plovanti Varn' && fail "the removal left the sign-in value"
winecmd reg query "$uninstall_key\\$code" | grep -q DisplayName && fail "the removal left the uninstall entry"
[[ -f $log_file ]] || fail "the removal took the user's log"
stored=$(wine "$store_token" --print </dev/null 2>/dev/null | tr -d '\r')
[[ $stored == "$token" ]] || fail "the removal took the user's sign-in: [$stored]"
registered || fail "the removal took the user's own link-scheme key"

winecmd reg query 'HKLM\Software\Plovanti' /s | grep -qi 'Varn' && fail "the removal left the installer's settings"

# ---- AUTOSTART=0: everything but the start at sign-in, kept by an upgrade that does not say it again.
msiexec /i "$(win "$older_msi")" AUTOSTART=0
[[ $status == 0 ]] || fail "installing $older with AUTOSTART=0 ended with $status"
winecmd reg query "$run_key" /s | grep -q 'plovanti Varn' && fail "AUTOSTART=0 wrote the sign-in value"
msiexec /i "$(win "$msi")"
[[ $status == 0 && $(products | cut -d' ' -f2) == "$version" ]] || fail "the upgrade after AUTOSTART=0 ended with $status: [$(products)]"
check_files
winecmd reg query "$run_key" /s | grep -q 'plovanti Varn' && fail "the upgrade wrote the sign-in value AUTOSTART=0 had left out"
msiexec /x "$(win "$msi")"
[[ $status == 0 && -z $(products) && ! -e $folder ]] || fail "the removal after AUTOSTART=0 ended with $status: [$(products)]"

wine "$store_token" --delete </dev/null >/dev/null 2>&1 || true
echo "PASS"
