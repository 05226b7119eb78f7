#pragma once
// The only door from the page to the back end. A script injected at document start into the
// app's top frame only keeps this run's random key in a closure and defines
// window.__TAVRINHOLM_INVOKE__; it posts each call as one text to a script message handler with
// reply. The message handler is visible to every frame and WebKit does not say which frame sent
// a message, so the key is the guard: a call without it is refused, a call with another key is
// dropped unanswered (one line on standard error). Calls and answers travel as JSON text.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "lib/app_context.hpp"
#include "lib/dispatcher.hpp"

namespace brisvane::lib::ui {

class PageBridge {
public:
    // Installs the script and the message handler in `manager`.
    PageBridge(const AppContext& context, Dispatcher& dispatcher, WebKitUserContentManager* manager);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // The view and window whose calls the bridge answers (the origin check and the window's
    // platform commands need them), and who hears of the page's theme colour.
    void attach(WebKitWebView* view, GtkWindow* window,
                std::function<void(const std::string&)> on_theme_color);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);
    const AppContext& m_context;
    Dispatcher& m_dispatcher;
    WebKitUserContentManager* m_manager;
    const std::string m_key;
    WebKitWebView* m_view = nullptr;
    GtkWindow* m_window = nullptr;
    std::function<void(const std::string&)> m_on_theme_color;
    // Calls with another key stay unanswered: their replies are kept, not released (releasing
    // one would answer it with an error).
    std::vector<WebKitScriptMessageReply*> m_dropped;
};

}  // namespace brisvane::lib::ui
