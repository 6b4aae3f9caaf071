#pragma once
// WebKitGTK is loaded when the first window is made, not at start-up: a process that shows only
// its tray icon then never maps the web engine and the sixty-odd libraries under it, which would
// cost it start-up time and tens of MiB of private memory.
//
//   load_webkit()   loads the engine once (later calls give the first outcome); an error text
//                   when a library or an entry point is missing
//   wk()            the engine's entry points; null until load_webkit() succeeded
// The headers are compiled in for the types; no symbol of the engine is linked.
#include <korvel/result.hpp>

#include <webkit2/webkit2.h>

namespace korvel::webkit {

#define KORVEL_WEBKIT_ENTRY_POINTS(X)                              \
  X(webkit_javascript_result_get_js_value)                         \
  X(webkit_navigation_action_get_navigation_type)                  \
  X(webkit_navigation_action_get_request)                          \
  X(webkit_navigation_action_is_user_gesture)                      \
  X(webkit_navigation_policy_decision_get_navigation_action)       \
  X(webkit_policy_decision_ignore)                                 \
  X(webkit_security_manager_register_uri_scheme_as_cors_enabled)   \
  X(webkit_security_manager_register_uri_scheme_as_secure)         \
  X(webkit_settings_set_enable_developer_extras)                   \
  X(webkit_settings_set_hardware_acceleration_policy)              \
  X(webkit_settings_set_javascript_can_open_windows_automatically) \
  X(webkit_uri_request_get_uri)                                    \
  X(webkit_uri_scheme_request_finish_with_response)                \
  X(webkit_uri_scheme_request_get_uri)                             \
  X(webkit_uri_scheme_response_new)                                \
  X(webkit_uri_scheme_response_set_content_type)                   \
  X(webkit_uri_scheme_response_set_http_headers)                   \
  X(webkit_uri_scheme_response_set_status)                         \
  X(webkit_user_content_manager_add_script)                        \
  X(webkit_user_content_manager_new)                               \
  X(webkit_user_content_manager_register_script_message_handler)   \
  X(webkit_user_script_new)                                        \
  X(webkit_user_script_unref)                                      \
  X(webkit_web_context_get_security_manager)                       \
  X(webkit_web_context_new_ephemeral)                              \
  X(webkit_web_context_register_uri_scheme)                        \
  X(webkit_web_view_evaluate_javascript)                           \
  X(webkit_web_view_get_settings)                                  \
  X(webkit_web_view_get_type)                                      \
  X(webkit_web_view_get_uri)                                       \
  X(webkit_web_view_get_user_content_manager)                      \
  X(webkit_web_view_load_uri)                                      \
  X(webkit_web_view_reload)                                        \
  X(webkit_web_view_set_background_color)

#define KORVEL_JSC_ENTRY_POINTS(X) \
  X(jsc_value_is_string)           \
  X(jsc_value_to_string)

#define KORVEL_SOUP_ENTRY_POINTS(X) \
  X(soup_message_headers_append)    \
  X(soup_message_headers_new)

struct Api {
#define KORVEL_WEBKIT_FIELD(name) decltype(&::name) name = nullptr;
  KORVEL_WEBKIT_ENTRY_POINTS(KORVEL_WEBKIT_FIELD)
  KORVEL_JSC_ENTRY_POINTS(KORVEL_WEBKIT_FIELD)
  KORVEL_SOUP_ENTRY_POINTS(KORVEL_WEBKIT_FIELD)
#undef KORVEL_WEBKIT_FIELD
};

Result<Unit> load_webkit();
const Api& wk();

}  // namespace korvel::webkit
