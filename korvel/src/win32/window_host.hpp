#pragma once
// Where the backend's windows come from. A host owns the web-view windows and their pages;
// the backend forwards its window operations to it. Only the unavailable host exists so far.
#include <korvel/backend.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace korvel::win32 {

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual Result<Unit> create(const WindowSpec& spec, const ImageView& default_icon) = 0;
  virtual Result<Unit> show(std::string_view label) = 0;
  virtual Result<Unit> hide(std::string_view label) = 0;
  virtual Result<Unit> focus(std::string_view label) = 0;
  virtual void send_to_page(std::string_view label, std::string message) = 0;
};

// A host that builds nothing and says why: every window operation fails with `reason`.
std::unique_ptr<WindowHost> make_unavailable_window_host(std::string reason);

}  // namespace korvel::win32
