#include "app/lib.hpp"

#include <korvel/headless.hpp>

namespace varn {

// Until a desktop backend is built for this platform the program runs without a display:
// commands, state and the event loop work, windows and the tray are only recorded.
std::shared_ptr<korvel::Backend> make_desktop_backend() { return std::make_shared<korvel::HeadlessBackend>(); }

}  // namespace varn
