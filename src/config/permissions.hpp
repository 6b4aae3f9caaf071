#pragma once
// The built-in commands of each framework service and the default set the window "main" is
// granted; the manifests and the permission table are generated from this description, and
// the description is checked when the program is compiled.
#include <korvel/permissions.hpp>

namespace varn::config {

inline constexpr const char* kGrantedWindow = "main";

// Keys in byte order; commands in byte order; default sets in their stored order.
inline constexpr korvel::ManifestDescription kPermissionManifests[] = {
    {"core", "",
     "core:path:default core:event:default core:window:default core:webview:default core:app:default "
     "core:image:default core:resources:default core:menu:default core:tray:default",
     ""},
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier korvel_version name "
     "register_listener remove_data_store remove_listener set_app_theme set_taskbar_visibility version",
     "version name korvel_version identifier bundle_type register_listener remove_listener", ""},
    {"core:event", "emit emit_to listen unlisten", "listen unlisten emit emit_to", ""},
    {"core:image", "from_bytes from_path new rgba size", "new from_bytes from_path rgba size", ""},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
     "set_checked set_enabled set_icon set_text text",
     "new append prepend insert remove remove_at items get popup create_default set_as_app_menu set_as_window_menu "
     "text set_text is_enabled set_enabled set_accelerator set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp "
     "is_checked set_checked set_icon",
     ""},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "resolve_directory resolve normalize join dirname extname basename is_absolute", ""},
    {"core:resources", "close", "close", ""},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
     "set_temp_dir_path set_title set_tooltip set_visible",
     "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible set_temp_dir_path "
     "set_icon_as_template set_show_menu_on_left_click",
     ""},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews internal_toggle_devtools print "
     "reparent set_webview_auto_resize set_webview_background_color set_webview_focus set_webview_position "
     "set_webview_size set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "get_all_webviews webview_position webview_size internal_toggle_devtools", ""},
    {"core:window",
     "available_monitors center close create current_monitor cursor_position destroy get_all_windows hide "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
     "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
     "maximize minimize monitor_from_point outer_position outer_size primary_monitor request_user_attention "
     "scale_factor set_always_on_bottom set_always_on_top set_background_color set_badge_count set_badge_label "
     "set_closable set_content_protected set_cursor_grab set_cursor_icon set_cursor_position set_cursor_visible "
     "set_decorations set_effects set_enabled set_focus set_focusable set_fullscreen set_icon "
     "set_ignore_cursor_events set_max_size set_maximizable set_min_size set_minimizable set_overlay_icon "
     "set_position set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size set_size_constraints "
     "set_skip_taskbar set_theme set_title set_title_bar_style set_visible_on_all_workspaces show start_dragging "
     "start_resize_dragging theme title toggle_maximize unmaximize unminimize",
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size is_fullscreen is_minimized "
     "is_maximized is_focused is_decorated is_resizable is_maximizable is_minimizable is_closable is_visible "
     "is_enabled title current_monitor primary_monitor monitor_from_point available_monitors cursor_position theme "
     "is_always_on_top internal_toggle_maximize",
     ""},
    {"deep-link", "get_current is_registered register unregister", "get_current", ""},
    {"log", "log", "log", ""},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending is_permission_granted "
     "list_channels notify permission_state register_action_types register_listener remove_active "
     "request_permission show",
     "is_permission_granted request_permission notify register_action_types register_listener cancel get_pending "
     "remove_active get_active check_permissions show batch list_channels delete_channel create_channel "
     "permission_state",
     ""},
    {"opener", "open_path open_url reveal_item_in_dir", "open_url reveal_item_in_dir allow-default-urls",
     "allow-default-urls url mailto:* tel:* http://* https://*"},
};
static_assert(korvel::validate_description(kPermissionManifests), "the permission description is malformed");

}  // namespace varn::config
