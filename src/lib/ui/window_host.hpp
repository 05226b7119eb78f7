#pragma once
// The one window: a GTK window around a WebKit web view that shows the embedded front end from
// the app's own origin and refuses every other.
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/app_context.hpp"
#include "lib/asset_server.hpp"
#include "lib/dispatcher.hpp"
#include "lib/restart_budget.hpp"
#include "lib/ui/gtk_util.hpp"
#include "lib/ui/page_bridge.hpp"
#include "lib/ui/window_theme.hpp"

namespace brisvane::lib::ui {

struct WindowOptions {
    // Started for end-to-end tests: the web context accepts a WebDriver session, which then
    // drives this window's own web view.
    bool automation = false;
};

class WindowHost {
public:
    // Builds the web context, the view and the window and starts loading the front end.
    // GTK must be initialised.
    WindowHost(const AppContext& context, Dispatcher& dispatcher, WindowOptions options);
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Shows the window and runs the main loop until the window is closed.
    void run();

private:
    void create_web_context();
    void create_view();
    void create_window();
    void register_clipboard_clearer();
    // The window's and the view's background from m_theme.
    void apply_theme();
    // The page named its theme colour: it becomes the window's background, kept for the next start.
    void on_theme_color(const std::string& color);

    static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer self);
    static gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    // The web process ended although the window is open (a crash, the out-of-memory killer, a
    // kill from outside): the page is loaded again, which starts a new one, unless it keeps
    // dying.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

    const AppContext& m_context;
    const WindowOptions m_options;
    AssetServer m_assets;
    std::string m_start_uri;
    WindowTheme m_theme;
    bool m_theme_kept = false;  // m_theme is the one in the theme file
    RestartBudget m_page_reloads;
    GObjectPtr<WebKitWebContext> m_web_context;
    GObjectPtr<WebKitUserContentManager> m_content_manager;
    std::unique_ptr<PageBridge> m_bridge;
    WebKitWebView* m_view = nullptr;  // owned by the window
    GtkWidget* m_window = nullptr;    // destroyed when closed
    GObjectPtr<GtkCssProvider> m_window_css;
};

}  // namespace brisvane::lib::ui
