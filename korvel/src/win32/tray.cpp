#include "win32/tray.hpp"

#include "base/logging/log.hpp"
#include "base/os/platform/text_windows.hpp"
#include "win32/dpi.hpp"
#include "win32/hicon.hpp"
#include "win32/tray_click.hpp"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <vector>

namespace korvel::win32 {

namespace {

constexpr const char* kTarget = "korvel::win32";

static_assert(tray_event::kContextMenu == WM_CONTEXTMENU && tray_event::kLeftDown == WM_LBUTTONDOWN &&
              tray_event::kLeftUp == WM_LBUTTONUP && tray_event::kRightDown == WM_RBUTTONDOWN &&
              tray_event::kRightUp == WM_RBUTTONUP && tray_event::kSelect == NIN_SELECT &&
              tray_event::kKeySelect == NIN_KEYSELECT);

using base::os::wide;

// The whole text as a menu label: "&" would otherwise mark the next letter as a mnemonic.
std::wstring menu_label(const std::string& text) {
  std::wstring out;
  for (wchar_t c : wide(text)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

// Copies into a fixed buffer of the notification data, cutting at a whole character.
template <std::size_t N>
void copy_text(wchar_t (&dest)[N], const std::string& text) {
  std::wstring w = wide(text);
  std::size_t n = std::min(w.size(), N - 1);
  if (n > 0 && n < w.size() && w[n - 1] >= 0xD800 && w[n - 1] <= 0xDBFF) --n;
  std::copy_n(w.data(), n, dest);
  dest[n] = L'\0';
}

// Drawn at the notification area's own DPI: a 16-pixel icon would be stretched, blurred, by
// the shell at any scale above 100 %.
Result<HICON> make_icon(const Image& picture) {
  if (!picture.valid()) return err("the tray picture has no pixels");
  int side = small_icon_size(notification_area_dpi());
  return make_hicon(picture, side, side);
}

}  // namespace

TrayIcons::TrayIcons(HWND window, std::string window_error,
                     std::function<void(const std::string&, const std::string&)> on_menu, TrayIconsOptions options)
    : window_(window),
      window_error_(std::move(window_error)),
      on_menu_(std::move(on_menu)),
      options_(std::move(options)) {
  if (options_.log_target.empty()) options_.log_target = kTarget;
}

TrayIcons::~TrayIcons() {
  if (retrying()) KillTimer(window_, kTrayRetryTimer);
  for (auto& [id, t] : icons_) {
    NOTIFYICONDATAW nid = data_of(t);
    if (t.shown) notify(NIM_DELETE, nid);
    if (t.icon) DestroyIcon(t.icon);
  }
}

Result<Unit> TrayIcons::create(const TraySpec& spec) {
  if (icons_.count(spec.id)) return err("a tray icon with id " + spec.id + " exists already");
  if (!window_) return err("cannot add the tray icon: " + window_error_);
  Icon t;
  t.uid = ++next_uid_;
  t.tooltip = spec.tooltip.value_or("");
  t.menu = spec.menu.value_or(Menu{});
  t.left_click_menu = spec.show_menu_on_left_click;
  if (spec.icon) {
    auto icon = make_icon(*spec.icon);
    if (!icon) return err(icon.error());
    t.icon = *icon;
  }
  // At sign-in the program may start before the shell's notification area is ready to take
  // icons: the icon is kept and added as soon as the shell takes it.
  if (auto r = add(t); !r) refused(spec.id, r.error(), /*retry=*/true);
  icons_.emplace(spec.id, std::move(t));
  return Unit{};
}

Result<Unit> TrayIcons::set_menu(std::string_view id, const std::optional<Menu>& menu) {
  auto* t = find(id);
  if (!t) return err("no tray icon with id " + std::string(id));
  t->menu = menu.value_or(Menu{});
  return Unit{};
}

Result<Unit> TrayIcons::set_icon(std::string_view id, const std::optional<Image>& picture) {
  auto* t = find(id);
  if (!t) return err("no tray icon with id " + std::string(id));
  HICON icon = nullptr;
  if (picture) {
    auto made = make_icon(*picture);
    if (!made) return err(made.error());
    icon = *made;
  }
  HICON old = t->icon;
  t->icon = icon;
  NOTIFYICONDATAW nid = data_of(*t);
  nid.uFlags = NIF_ICON;
  bool ok = !t->shown || notify(NIM_MODIFY, nid);  // one not there yet is added with it
  if (old) DestroyIcon(old);
  if (!ok) return err("cannot change the tray picture (Shell_NotifyIconW failed)");
  return Unit{};
}

Result<Unit> TrayIcons::set_tooltip(std::string_view id, const std::optional<std::string>& tooltip) {
  auto* t = find(id);
  if (!t) return err("no tray icon with id " + std::string(id));
  t->tooltip = tooltip.value_or("");
  NOTIFYICONDATAW nid = data_of(*t);
  nid.uFlags = NIF_TIP | NIF_SHOWTIP;
  if (t->shown && !notify(NIM_MODIFY, nid)) return err("cannot change the tray tooltip (Shell_NotifyIconW failed)");
  return Unit{};
}

void TrayIcons::add_again() {
  for (auto& [id, t] : icons_) {
    NOTIFYICONDATAW nid = data_of(t);
    if (t.shown) notify(NIM_DELETE, nid);
    t.shown = false;
    if (auto r = add(t); !r) refused(id, r.error(), /*retry=*/false);
  }
}

void TrayIcons::on_retry_timer() {
  if (!retrying()) return;
  --retries_left_;
  bool pending = false;
  for (auto& [id, t] : icons_) {
    if (t.shown) continue;
    if (add(t)) {
      base::log::info(options_.log_target, "tray icon {} added", id);
    } else {
      pending = true;
    }
  }
  // Past the retry time only a new notification area (TaskbarCreated) brings another try.
  if (!pending || retries_left_ == 0) {
    retries_left_ = 0;
    KillTimer(window_, kTrayRetryTimer);
  }
}

void TrayIcons::refused(const std::string& id, const std::string& error, bool retry) {
  if (!refusal_logged_) {
    refusal_logged_ = true;
    base::log::warn(options_.log_target,
                    "tray icon {} is not shown yet ({}); it is added as soon as the notification area takes it", id,
                    error);
  }
  if (!retry || retrying()) return;
  const auto period = std::max<long long>(options_.retry.period.count(), 1);
  retries_left_ = std::max<long long>(options_.retry.during.count() / period, 1);
  SetTimer(window_, kTrayRetryTimer, static_cast<UINT>(period), nullptr);
}

void TrayIcons::on_message(WPARAM wparam, LPARAM lparam) {
  // Version 4 packs the event and the icon into lParam and the anchor point into wParam;
  // the older form has the icon in wParam and the event in lParam.
  UINT event = 0, uid = 0;
  POINT at{};
  bool v4 = false;
  for (const auto& [id, t] : icons_)
    if (t.version4 && t.uid == HIWORD(lparam)) v4 = true;
  if (v4) {
    event = LOWORD(lparam);
    uid = HIWORD(lparam);
    at = {GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
  } else {
    event = static_cast<UINT>(lparam);
    uid = static_cast<UINT>(wparam);
    GetCursorPos(&at);
  }
  for (auto& [id, t] : icons_) {
    if (t.uid != uid) continue;
    TrayClick click = tray_click_of(event, v4);
    if (click == TrayClick::Context || (click == TrayClick::Primary && t.left_click_menu)) popup_menu(id, t.menu, at);
    return;
  }
}

NOTIFYICONDATAW TrayIcons::data_of(const Icon& t) const {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window_;
  nid.uID = t.uid;
  nid.uCallbackMessage = kTrayMessage;
  nid.hIcon = t.icon;
  copy_text(nid.szTip, t.tooltip);
  return nid;
}

Result<Unit> TrayIcons::add(Icon& t) {
  NOTIFYICONDATAW nid = data_of(t);
  nid.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (t.icon ? NIF_ICON : 0);
  // A busy shell may time out on an add it then carries out: a change it takes shows the icon
  // is there.
  if (!notify(NIM_ADD, nid) && !notify(NIM_MODIFY, nid))
    return err("cannot add the tray icon (Shell_NotifyIconW failed)");
  t.shown = true;
  nid.uVersion = NOTIFYICON_VERSION_4;
  t.version4 = notify(NIM_SETVERSION, nid);
  return Unit{};
}

BOOL TrayIcons::notify(DWORD message, NOTIFYICONDATAW& data) {
  return options_.notify ? options_.notify(message, &data) : Shell_NotifyIconW(message, &data);
}

void TrayIcons::popup_menu(const std::string& tray_id, const Menu& menu, POINT at) {
  HMENU popup = CreatePopupMenu();
  if (!popup) return;
  std::vector<std::string> ids;  // command number n is ids[n - 1]
  for (const auto& entry : menu.items) {
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      ids.push_back(item->id);
      AppendMenuW(popup, MF_STRING | (item->enabled ? 0 : MF_GRAYED), ids.size(), menu_label(item->text).c_str());
    } else {
      AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    }
  }
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window_);
  UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  auto chosen = static_cast<UINT>(TrackPopupMenuEx(
      popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, at.x, at.y, window_, nullptr));
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(popup);
  if (chosen >= 1 && chosen <= ids.size() && on_menu_) on_menu_(tray_id, ids[chosen - 1]);
}

TrayIcons::Icon* TrayIcons::find(std::string_view id) {
  auto it = icons_.find(std::string(id));
  return it == icons_.end() ? nullptr : &it->second;
}

}  // namespace korvel::win32
