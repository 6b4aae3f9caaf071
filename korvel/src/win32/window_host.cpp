// The window host without a web view, and where the web view keeps its data.
#include "win32/window_host.hpp"

#include "base/os/platform/text_windows.hpp"

#include <windows.h>
#include <shlobj.h>

namespace korvel::win32 {

namespace {

// Stands in when no web view can be built. create fails with the reason given at construction.
// show, hide and focus fail with a text naming the label, because this host never has a window to
// find. Messages sent to a page are dropped.
class UnavailableWindowHost final : public WindowHost {
 public:
  explicit UnavailableWindowHost(std::string reason) : reason_(std::move(reason)) {}
  Result<Unit> create(const WindowSpec&, const ImageView&) override { return err(reason_); }
  Result<Unit> show(std::string_view label) override { return missing(label); }
  Result<Unit> hide(std::string_view label) override { return missing(label); }
  Result<Unit> focus(std::string_view label) override { return missing(label); }
  void send_to_page(std::string_view, std::string) override {}

 private:
  static Result<Unit> missing(std::string_view label) { return err("no window labelled " + std::string(label)); }
  std::string reason_;
};

// Returns the current user's local application data folder in narrow form, or an empty string when
// the shell call fails or gives no path. The shell-allocated buffer is freed whenever a pointer
// came back, whether or not the call succeeded.
std::string local_app_data() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path) out = base::os::narrow(path);
  if (path) CoTaskMemFree(path);
  return out;
}

}  // namespace

std::string default_user_data_folder(const std::string& app_user_model_id) {
  std::string local = local_app_data();
  // An unknown local folder yields empty rather than a relative path, so the caller can tell the
  // two apart.
  if (local.empty()) return {};
  return local + "\\" + (app_user_model_id.empty() ? "korvel" : app_user_model_id) + "\\EBWebView";
}

std::unique_ptr<WindowHost> make_unavailable_window_host(std::string reason) {
  return std::make_unique<UnavailableWindowHost>(std::move(reason));
}

}  // namespace korvel::win32
