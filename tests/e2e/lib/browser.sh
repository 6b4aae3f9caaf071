# A stand-in system browser for whole-program tests (source this file).
#
#   varn_browser_install DIR   makes DIR/stand-in-browser the desktop's default handler of
#                              http and https links (a desktop entry under $XDG_DATA_HOME and
#                              $XDG_CONFIG_HOME/mimeapps.list), which is what the program's
#                              opener asks for. Call it after HOME and the XDG folders are private.
#
# The browser fetches the page it is given, finds the first "plovanti-desktop:" link in it (the
# emulator's sign-in page both redirects to it and shows it as a link) and opens that link with
# the desktop's handler for the scheme, as a real browser hands a custom-scheme link on; that
# handler is the program itself, launched a second time. Each visit is appended to
# DIR/browser.log: "open URL", then "link URL" or "no link".

varn_browser_install() {
  local dir=$1
  mkdir -p "$dir" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  cat > "$dir/stand-in-browser" <<'BROWSER'
#!/usr/bin/env bash
set -uo pipefail
log="$(dirname "$0")/browser.log"
url=${1:?url}
echo "open $url" >> "$log"
page=$(curl -fsS --max-time 10 "$url" 2>>"$log") || { echo "fetch failed" >> "$log"; exit 1; }
link=$(grep -o 'plovanti-desktop:[^"<> ]*' <<<"$page" | head -1 | sed 's/&amp;/\&/g')
if [[ -z "$link" ]]; then echo "no link" >> "$log"; exit 1; fi
echo "link $link" >> "$log"
exec gio open "$link"
BROWSER
  chmod +x "$dir/stand-in-browser"
  cat > "$XDG_DATA_HOME/applications/stand-in-browser.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Stand-in browser
Exec=$dir/stand-in-browser %u
NoDisplay=true
MimeType=x-scheme-handler/http;x-scheme-handler/https;
ENTRY
  {
    echo "[Default Applications]"
    echo "x-scheme-handler/http=stand-in-browser.desktop"
    echo "x-scheme-handler/https=stand-in-browser.desktop"
  } >> "$XDG_CONFIG_HOME/mimeapps.list"
}
