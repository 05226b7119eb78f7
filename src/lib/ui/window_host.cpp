#include "lib/ui/window_host.hpp"

#include <chrono>
#include <future>
#include <vector>

#include <libsoup/soup.h>

#include "core/asset_rules.hpp"
#include "core/download_name.hpp"
#include "lib/logger.hpp"
#include "lib/ui/app_dialog.hpp"
#include "platform/app_dirs.hpp"
#include "platform/clipboard.hpp"
#include "platform/random.hpp"
#include "platform/user_folders.hpp"

namespace brisvane::lib::ui {

namespace {

std::string scheme_of(std::string_view origin) {
    return std::string(origin.substr(0, origin.find("://")));
}

// What the page's context menu keeps: editing of text that can be selected or typed. Going back,
// forward, stopping and reloading belong to a browser; a reload would replay the start and drop
// the user on the dashboard.
bool is_edit_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return true;
        default:
            return false;
    }
}

enum class KeyAction { pass, close_window, swallow };

// Ctrl+Q and Ctrl+W close the window, as in other desktop apps; the browser's reload keys do
// nothing.
KeyAction key_action(const GdkEventKey* event) {
    const guint key = gdk_keyval_to_lower(event->keyval);
    const bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
    if (ctrl && (key == GDK_KEY_q || key == GDK_KEY_w)) return KeyAction::close_window;
    if (key == GDK_KEY_F5 || key == GDK_KEY_Reload || (ctrl && key == GDK_KEY_r)) return KeyAction::swallow;
    return KeyAction::pass;
}

// A web process that dies again at once is replaced at most this often within this time.
constexpr std::size_t kPageReloads = 3;
constexpr auto kPageReloadWindow = std::chrono::seconds(30);

constexpr std::string_view kLogTarget = "tavrinholm::window";

std::string_view termination_reason_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "terminated by API";
    }
    return "unknown reason";
}

std::string downloads_folder() {
    if (auto folder = platform::user_folder("Downloads")) return *folder;
    return platform::profile_folder() + "/Downloads";
}

}  // namespace

WindowHost::WindowHost(const AppContext& context, Dispatcher& dispatcher, WindowOptions options)
    : m_context(context),
      m_options(options),
      m_assets{context.assets, context.config.origin, context.config.content_policy, &platform::random_u64},
      m_start_uri(std::string(context.config.origin) + "/" + std::string(context.main_window().url)),
      m_theme(system_window_theme()),
      m_page_reloads(kPageReloads, kPageReloadWindow) {
    if (const auto kept = remembered_window_theme()) {
        m_theme = *kept;
        m_theme_kept = true;
    }
    create_web_context();
    m_content_manager = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    m_bridge = std::make_unique<PageBridge>(context, dispatcher, m_content_manager.get());
    create_view();
    // Start loading at once: the web process starts while the window is being built.
    webkit_web_view_load_uri(m_view, m_start_uri.c_str());
    create_window();
    m_bridge->attach(m_view, GTK_WINDOW(m_window), [this](const std::string& color) { on_theme_color(color); });
    register_clipboard_clearer();
}

WindowHost::~WindowHost() {
    platform::set_clipboard_clearer({});
    if (m_window) gtk_widget_destroy(m_window);
}

void WindowHost::create_web_context() {
    const auto identifier = std::string(m_context.config.identity.identifier);
    // The page's local storage and other web data live beside the app's other data; the web
    // cache in the user's cache folder.
    const auto data_dir = platform::app_data_dir().value_or(std::string(g_get_user_data_dir()) + "/" + identifier);
    const auto cache_dir = std::string(g_get_user_cache_dir()) + "/" + identifier;
    WebKitWebsiteDataManager* data = m_context.main_window().incognito
                                         ? webkit_website_data_manager_new_ephemeral()
                                         : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                           "base-cache-directory", cache_dir.c_str(),
                                                                           nullptr);
    m_web_context = GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data));
    g_object_unref(data);
    WebKitWebContext* ctx = m_web_context.get();
    // Every file comes from memory: an HTTP cache would only hold second copies.
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(ctx, scheme_of(m_context.config.origin).c_str(), &on_asset_request, this,
                                           nullptr);
    g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), this);
    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

void WindowHost::create_view() {
    WebKitSettings* settings = webkit_settings_new();
    // Software rendering draws this page correctly and saves about a hundred megabytes across
    // the web processes.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(),
                                          "user-content-manager", m_content_manager.get(), "settings", settings,
                                          "is-controlled-by-automation", m_options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    // Until the page paints, the view shows the background of the theme the page used last.
    webkit_web_view_set_background_color(m_view, &m_theme.background);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // A page (or a WebDriver session) closing its view closes the window.
    g_signal_connect(m_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         auto* host = static_cast<WindowHost*>(self);
                         if (host->m_window) gtk_window_close(GTK_WINDOW(host->m_window));
                     }),
                     this);
    // WebKitGTK binds no zoom keys of its own, so keyboard zoom stays off without more code.
}

void WindowHost::create_window() {
    const auto& settings = m_context.main_window();
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    m_window = GTK_WIDGET(window);
    gtk_window_set_title(window, std::string(settings.title).c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_decorated(window, settings.decorations);
    if (settings.min_width > 0 || settings.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = settings.min_width;
        geometry.min_height = settings.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (m_context.default_icon) {
        GBytes* bytes = g_bytes_new_static(m_context.default_icon->data(), m_context.default_icon->size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide, kIconSide * 4);
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }
    if (settings.maximized) gtk_window_maximize(window);
    m_window_css = GObjectPtr<GtkCssProvider>(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_window), GTK_STYLE_PROVIDER(m_window_css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    apply_theme();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(m_view));
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<WindowHost*>(self)->m_window = nullptr;
                         gtk_main_quit();
                     }),
                     this);
}

void WindowHost::apply_theme() {
    webkit_web_view_set_background_color(m_view, &m_theme.background);
    gchar* color = gdk_rgba_to_string(&m_theme.background);
    const std::string css = std::string("window { background-color: ") + color + "; }";
    g_free(color);
    gtk_css_provider_load_from_data(m_window_css.get(), css.c_str(), -1, nullptr);
}

void WindowHost::on_theme_color(const std::string& text) {
    GdkRGBA color{};
    // Only an opaque colour can stand in for the page.
    if (!gdk_rgba_parse(&color, text.c_str()) || color.alpha < 1.0) return;
    if (m_theme_kept && gdk_rgba_equal(&color, &m_theme.background)) return;
    m_theme = window_theme_of(color);
    apply_theme();
    remember_window_theme(m_theme);
    m_theme_kept = true;
}

gboolean WindowHost::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self_ptr) {
    auto* self = static_cast<WindowHost*>(self_ptr);
    if (self->m_window == nullptr) return FALSE;
    return show_app_dialog(GTK_WINDOW(self->m_window), std::string(self->m_context.main_window().title),
                           self->m_theme.dark, dialog);
}

gboolean WindowHost::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                     gpointer) {
    // Keep the editing items (in their order, with no separators left over); no menu without any.
    std::vector<WebKitContextMenuItem*> kept;
    for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        if (is_edit_action(webkit_context_menu_item_get_stock_action(item))) {
            kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
        }
    }
    webkit_context_menu_remove_all(menu);
    for (auto* item : kept) {
        webkit_context_menu_append(menu, item);
        g_object_unref(item);
    }
    return kept.empty() ? TRUE : FALSE;
}

gboolean WindowHost::on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
    switch (key_action(event)) {
        case KeyAction::close_window:
            gtk_window_close(GTK_WINDOW(window));
            return TRUE;
        case KeyAction::swallow:
            return TRUE;
        case KeyAction::pass:
            break;
    }
    return FALSE;
}

void WindowHost::run() {
    const auto& settings = m_context.main_window();
    if (settings.visible) {
        gtk_widget_show_all(m_window);
        if (settings.focus) gtk_window_present(GTK_WINDOW(m_window));
    }
    gtk_main();
}

void WindowHost::register_clipboard_clearer() {
    platform::set_clipboard_clearer([] {
        // Commands run off the main thread; the clipboard belongs to it. The app takes the
        // clipboard over and offers empty text, so whatever was copied before is gone.
        auto done = std::make_shared<std::promise<bool>>();
        auto outcome = done->get_future();
        auto clear = [done] {
            GtkTargetList* list = gtk_target_list_new(nullptr, 0);
            gtk_target_list_add_text_targets(list, 0);
            gint count = 0;
            GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
            const gboolean owned = gtk_clipboard_set_with_data(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, static_cast<guint>(count),
                [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) { gtk_selection_data_set_text(data, "", 0); },
                [](GtkClipboard*, gpointer) {}, nullptr);
            gtk_target_table_free(targets, count);
            gtk_target_list_unref(list);
            done->set_value(owned == TRUE);
        };
        if (on_main_thread()) {
            clear();
            return outcome.get();
        }
        post_to_main(std::move(clear));
        // The main loop may already have stopped (the window is closing): then nothing clears.
        if (outcome.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
        return outcome.get();
    });
}

void WindowHost::on_asset_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<WindowHost*>(self_ptr);
    auto answer = self->m_assets.serve(webkit_uri_scheme_request_get_uri(request));
    if (!answer.found) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(answer.body));
    const auto size = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
        // WebKit does not derive the header from the content type: it is set here as well.
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean WindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self_ptr) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* self = static_cast<WindowHost*>(self_ptr);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Subframe navigations arrive here too and cannot be told apart from the top frame's, so a
    // foreign origin is refused everywhere. The app opens no second window of any origin.
    if (uri == nullptr || !core::is_same_origin(uri, self->m_context.config.origin) ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void WindowHost::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer self_ptr) {
    auto* self = static_cast<WindowHost*>(self_ptr);
    // A window being closed takes its web process with it.
    if (self->m_window == nullptr) return;
    const std::string why(termination_reason_text(reason));
    if (!self->m_page_reloads.allow(RestartBudget::Clock::now())) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(self->m_page_reloads.window()).count();
        log_record(LogLevel::error, kLogTarget,
                   "The web process ended (" + why + ") after " + std::to_string(self->m_page_reloads.limit()) +
                       " page reloads within " + std::to_string(seconds) + " s; the page is not loaded again");
        return;
    }
    log_record(LogLevel::warn, kLogTarget, "The web process ended (" + why + "); loading the page again");
    // The app's own start page, whatever the dead page showed.
    webkit_web_view_load_uri(self->m_view, self->m_start_uri.c_str());
}

void WindowHost::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
}

gboolean WindowHost::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const auto folder = downloads_folder();
    g_mkdir_with_parents(folder.c_str(), 0755);
    const auto name = core::download_file_name(suggested ? suggested : "");
    auto path = folder + "/" + name;
    // A file of that name is kept: the download takes the next free numbered name.
    for (int n = 1; g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && n < 10000; ++n) {
        path = folder + "/" + core::numbered_file_name(name, n);
    }
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri) webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void WindowHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* host = static_cast<WindowHost*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(host->m_context.package.package_name).c_str());
    const auto& v = host->m_context.package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session drives the app's own view (created for automation) instead of a new one.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                         return static_cast<WindowHost*>(p)->m_view;
                     }),
                     host);
}

}  // namespace brisvane::lib::ui
