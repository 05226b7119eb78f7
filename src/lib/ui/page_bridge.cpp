/*
 * Connects the page to the program. A user script, injected at document start into top frames of
 * the app's origin, carries this bridge's invocation key; each message it posts through the named
 * handler arrives in handle on the main thread. handle checks the key, then the page's current
 * origin, then routes the call to the theme colour callback, to a granted platform command run in
 * place, or to the dispatcher. Every answer goes through a shared PendingReply. Dispatcher work on
 * other threads answers through GtkResponder, which posts back so WebKit objects are touched on
 * the main thread only.
 */
#include "lib/ui/page_bridge.hpp"

#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/asset_rules.hpp"
#include "core/json_write.hpp"
#include "lib/bridge_call.hpp"
#include "lib/permissions.hpp"
#include "lib/ui/gtk_util.hpp"

namespace brisvane::lib::ui {

namespace {

// One page call waiting for its answer. Created, answered and destroyed on the main thread only
// (WebKit objects are not thread-safe); responders on other threads hold it through post_to_main.
class PendingReply {
public:
    // Takes its own references to the reply and the JavaScript context, so both outlive the signal
    // handler that created it.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
        : m_reply(webkit_script_message_reply_ref(reply)), m_js(JSC_CONTEXT(g_object_ref(js))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_js);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void resolve(const std::string& json_text) {
        // The first answer wins; any later resolve or reject is ignored.
        if (std::exchange(m_answered, true)) return;
        // The page parses the text itself: handing over one string is far faster than building
        // a JavaScript value here, and keeps the result's key order.
        GObjectPtr<JSCValue> value(jsc_value_new_string(m_js, json_text.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
    }
    void reject(const std::string& message) {
        if (std::exchange(m_answered, true)) return;
        webkit_script_message_reply_return_error_message(m_reply, message.c_str());
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_js;
    bool m_answered = false;
};

// Answers from any thread by handing the answer to the main thread.
class GtkResponder final : public Responder {
public:
    explicit GtkResponder(std::shared_ptr<PendingReply> pending) : m_pending(std::move(pending)) {}
    ~GtkResponder() override {
        // The last reference must go on the main thread (a call dropped unanswered).
        if (m_pending) post_to_main([pending = std::move(m_pending)] {});
    }
    // A call is answered once: the answer takes the reference along.
    void resolve(std::string json_text) override {
        // Once a resolve or reject has moved m_pending out, further answers return here and the
        // destructor posts nothing.
        if (!m_pending) return;
        post_to_main([pending = std::move(m_pending), text = std::move(json_text)] { pending->resolve(text); });
    }
    void reject(std::string message) override {
        if (!m_pending) return;
        post_to_main([pending = std::move(m_pending), text = std::move(message)] { pending->reject(text); });
    }

private:
    std::shared_ptr<PendingReply> m_pending;
};

std::string json_string(std::string_view text) {
    std::string out;
    core::append_json_string(out, text);
    return out;
}

// The granted platform commands this layer carries out, on the main thread: the result's JSON
// text, or nullopt for a command it does not offer.
std::optional<std::string> run_platform_command(const AppContext& context, GtkWindow* window,
                                                const PlatformCommand& call) {
    const auto& identity = context.config.identity;
    // For example plugin:app|version answers identity.version as a quoted string; name comes from
    // the package, not the identity.
    if (call.group == "app") {
        if (call.command == "name") return json_string(context.package.name);
        if (call.command == "version") return json_string(identity.version);
        if (call.command == "identifier") return json_string(identity.identifier);
    } else if (call.group == "window" && window != nullptr) {
        if (call.command == "title") {
            const char* title = gtk_window_get_title(window);
            return json_string(title ? title : "");
        }
        if (call.command == "toggle_maximize") {
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
            // toggle_maximize has no result, so the page receives JSON null.
            return "null";
        }
    }
    return std::nullopt;
}

}  // namespace

PageBridge::PageBridge(const AppContext& context, Dispatcher& dispatcher, WebKitUserContentManager* manager)
    : m_context(context), m_dispatcher(dispatcher), m_manager(manager), m_key(new_invocation_key()) {
    const std::string allowed = std::string(context.config.origin) + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    const auto source = bridge_script(m_key);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    const std::string name(kBridgeHandlerName);
    // Registering with reply lets the page await each call; a null world name means the default
    // world.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(), nullptr);
    // The detailed signal name limits this connection to this handler's messages; the destructor
    // disconnects by this pointer.
    g_signal_connect(manager, ("script-message-with-reply-received::" + name).c_str(), G_CALLBACK(on_message), this);
}

PageBridge::~PageBridge() {
    g_signal_handlers_disconnect_by_data(m_manager, this);
    // Replies of dropped calls are held unanswered until the bridge goes and are released only
    // here.
    for (auto* reply : m_dropped) webkit_script_message_reply_unref(reply);
}

void PageBridge::attach(WebKitWebView* view, GtkWindow* window,
                        std::function<void(const std::string&)> on_theme_color) {
    // Until attach runs, m_view is null and every accepted call is refused as coming from outside
    // the app.
    m_view = view;
    m_window = window;
    m_on_theme_color = std::move(on_theme_color);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
    static_cast<PageBridge*>(self)->handle(value, reply);
    // TRUE tells WebKit the reply is taken care of here, now or later through the pending reply.
    return TRUE;
}

void PageBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Created before any check so every refusal path can answer through it.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        pending->reject("command call without invocation key");
        return;
    }
    char* raw = jsc_value_to_string(value);
    const std::string message(raw);
    g_free(raw);

    auto call = check_bridge_message(message, m_key);
    switch (call.verdict) {
        case BridgeCall::Verdict::dropped:
            std::fputs("tavrinholm: dropped a command call that carried a wrong invocation key\n", stderr);
            // A wrong key gets no answer at all: the reply keeps an extra reference until the
            // bridge is destroyed, while pending drops its own reference unanswered.
            m_dropped.push_back(webkit_script_message_reply_ref(reply));
            return;
        case BridgeCall::Verdict::refused:
            pending->reject(call.error);
            return;
        case BridgeCall::Verdict::accepted:
            break;
    }
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    // The origin is read from the view at call time, so a page that has navigated elsewhere is
    // refused even though the script ran in it.
    if (uri == nullptr || !core::is_same_origin(uri, m_context.config.origin)) {
        pending->reject("command call from a page outside the app");
        return;
    }
    // The theme colour call skips the dispatcher and the permission set; args_json must be one
    // JSON string, such as "\"x\"", which reaches the callback as x.
    if (call.command == kThemeColorCall) {
        const auto color = nlohmann::json::parse(call.args_json, nullptr, false);
        if (!color.is_string()) {
            pending->reject("malformed theme colour");
            return;
        }
        if (m_on_theme_color) m_on_theme_color(color.get<std::string>());
        pending->resolve("null");
        return;
    }
    if (const auto platform = parse_platform_command(call.command)) {
        // Checked against the main window's label with app_origin true, since the origin test
        // above has passed.
        if (!is_granted(m_context.permissions, call.command, m_context.main_window().label, true)) {
            pending->reject(acl_refusal(call.command));
        } else if (const auto result = run_platform_command(m_context, m_window, *platform)) {
            pending->resolve(*result);
        } else {
            // Granted but not carried out by run_platform_command.
            pending->reject("Command " + call.command + " not found");
        }
        return;
    }
    // Copied because call.command is moved into invoke and the not-found message still needs it.
    const std::string name = call.command;
    // On false the rejection goes straight through pending; a responder answer after that finds
    // the call answered and is ignored.
    if (!m_dispatcher.invoke(std::move(call.command), std::string(call.args_json), std::make_unique<GtkResponder>(pending))) {
        pending->reject("Command " + name + " not found");
    }
}

}  // namespace brisvane::lib::ui
