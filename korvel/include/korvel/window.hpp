#pragma once
// Windows with a web view, looked up by label. Every operation reaches the event-loop thread:
// at once when called there, otherwise posted to it in call order.
#include <korvel/image.hpp>
#include <korvel/result.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

class AppHandle;
namespace detail {
class Runtime;
}

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Keeps the window open; only meaningful for a close request.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

// What a backend needs to create one window.
struct WindowSpec {
  std::string label;
  std::string app_path = "index.html";  // a page of the application's own origin
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<Rgba> background;  // window and web view
  bool visible = true;
  std::optional<Image> icon;  // none: the context's default window icon
  // A failure the backend meets after create_window returned (a web view that comes later),
  // with the text create_window would have given; unset: the backend logs it itself.
  std::function<void(const std::string& error)> on_late_failure;
};

class WebviewWindow {
 public:
  WebviewWindow(std::shared_ptr<detail::Runtime> rt, std::string label)
      : rt_(std::move(rt)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  Result<Unit> show() const;
  Result<Unit> hide() const;
  Result<Unit> set_focus() const;
  // Handlers run on the event-loop thread, in registration order.
  void on_window_event(std::function<void(WindowEvent&)> handler) const;

 private:
  std::shared_ptr<detail::Runtime> rt_;
  std::string label_;
};

class WebviewWindowBuilder {
 public:
  WebviewWindowBuilder(const AppHandle& app, std::string label, std::string app_path);
  WebviewWindowBuilder& title(std::string text);
  WebviewWindowBuilder& inner_size(double width, double height);
  WebviewWindowBuilder& background_color(Rgba colour);
  WebviewWindowBuilder& visible(bool shown);
  WebviewWindowBuilder& icon(Image picture);
  // Where a failure of the creation goes that comes after build returned: a backend whose web
  // view is made asynchronously finds some only then. Runs on the event-loop thread; the window
  // is gone by then and the next build starts afresh.
  WebviewWindowBuilder& on_late_failure(std::function<void(const std::string& error)> handler);
  // Builds on the event-loop thread (waiting for it when called elsewhere). A label that is
  // taken already is an error, so at most one window carries each label.
  Result<WebviewWindow> build();

 private:
  std::shared_ptr<detail::Runtime> rt_;
  WindowSpec spec_;
};

}  // namespace korvel
