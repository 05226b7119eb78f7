/* The floor for the window's start: a bare GTK window with a WebKit web view whose inline page
 * makes one bridge call at once. No asset server, no front end, no back end. Measured with the
 * same first-call probe as tavrinholm (bench/shell/shell_bench.py). */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    (void)manager;
    (void)data;
    webkit_script_message_reply_ref(reply);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "null");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    return TRUE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", NULL);
    g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_message), NULL);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, NULL));
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><body>bare<script>webkit.messageHandlers.bare.postMessage('x')</script>",
                              "http://localhost/");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
