/*
 * Replaces WebKit's alert and confirm with a GTK dialog, styled by a stylesheet installed once per
 * process on the default screen. show_app_dialog references the script dialog and stores it in a
 * heap OpenDialog shared by two signal handlers. The response handler answers with the button
 * chosen and destroys the widget. The destroy handler answers false if nothing has answered yet,
 * then frees the record. The answered flag makes the first answer the only one, so the script
 * dialog is answered, closed and unreferenced once.
 */
#include "lib/ui/app_dialog.hpp"

#include <utility>

namespace brisvane::lib::ui {

namespace {

// The page's colours (frontend/src/styles/theme.css): cards, text, borders, the accent.
constexpr const char* kDialogCss = R"css(
.app-dialog { background-color: #ffffff; color: #1a1a1a; }
.app-dialog.dark { background-color: #1c1c1f; color: #f2f2f2; }
.app-dialog label { color: inherit; }
.app-dialog button {
  min-width: 72px; padding: 8px 18px; border-radius: 10px; font-weight: bold;
  background-image: none; background-color: #f1f1f3; color: #1a1a1a;
  border: 1px solid #e8e8e8; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;
}
.app-dialog.dark button { background-color: #26262a; color: #f2f2f2; border-color: #2e2e33; }
.app-dialog button:hover { border-color: #ff3b3b; color: #ff3b3b; }
.app-dialog button.accept {
  background-image: linear-gradient(135deg, #ff3b3b, #ff6b6b); color: #ffffff; border-color: transparent;
}
.app-dialog button.accept:hover { color: #ffffff; }
.app-dialog button:focus { outline: 2px solid #ff3b3b; outline-offset: 2px; -gtk-outline-radius: 12px; }
.app-dialog button label { color: inherit; }
)css";

// Called for every dialog but loads the provider only the first time; the screen keeps its own
// reference, so dropping ours leaves the style in force.
void install_dialog_css() {
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kDialogCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// One open dialog: the script dialog stays referenced until it is answered.
struct OpenDialog {
    WebKitScriptDialog* script;
    bool confirm;
    bool answered = false;
};

void answer(OpenDialog* open, bool confirmed) {
    // A response is followed by the destroy it triggers, so this runs twice; the flag makes the
    // second call do nothing, so the reply is not sent twice or the reference dropped twice.
    if (std::exchange(open->answered, true)) return;
    // Only a confirm carries a yes or no; an alert is just closed.
    if (open->confirm) webkit_script_dialog_confirm_set_confirmed(open->script, confirmed);
    webkit_script_dialog_close(open->script);
    webkit_script_dialog_unref(open->script);
}

GtkWidget* add_button(GtkDialog* dialog, const char* label, gint response) {
    GtkWidget* button = gtk_dialog_add_button(dialog, label, response);
    // OK gets the accept class, drawn with the gradient; every other button gets cancel and keeps
    // the common button look.
    gtk_style_context_add_class(gtk_widget_get_style_context(button), response == GTK_RESPONSE_OK ? "accept" : "cancel");
    return button;
}

}  // namespace

bool show_app_dialog(GtkWindow* parent, const std::string& title, bool dark, WebKitScriptDialog* script) {
    const auto type = webkit_script_dialog_get_dialog_type(script);
    // Prompts and before-unload confirms return false here, so the caller leaves them to WebKit.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return false;
    install_dialog_css();
    auto* open = new OpenDialog{webkit_script_dialog_ref(script), type == WEBKIT_SCRIPT_DIALOG_CONFIRM};

    GtkWidget* widget = gtk_dialog_new();
    GtkWindow* window = GTK_WINDOW(widget);
    GtkDialog* dialog = GTK_DIALOG(widget);
    gtk_window_set_title(window, title.c_str());
    // With destroy-with-parent, closing the window destroys the dialog, which reaches the destroy
    // handler and refuses the page.
    gtk_window_set_transient_for(window, parent);
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_role(window, open->confirm ? "confirm" : "alert");
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_add_class(style, "app-dialog");
    if (dark) gtk_style_context_add_class(style, "dark");

    GtkWidget* text = gtk_label_new(webkit_script_dialog_get_message(script));
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 56);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    g_object_set(text, "margin-start", 24, "margin-end", 24, "margin-top", 24, "margin-bottom", 20, nullptr);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(dialog)), text);

    // A confirm shows Cancel before OK; an alert shows only OK, and Escape or closing answers
    // false, which for an alert only closes it.
    if (open->confirm) add_button(dialog, "_Cancel", GTK_RESPONSE_CANCEL);
    GtkWidget* ok = add_button(dialog, "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
    // The margin and spacing are set on the box that holds the buttons, reached through OK's
    // parent.
    GtkWidget* actions = gtk_widget_get_parent(ok);
    g_object_set(actions, "margin", 16, "margin-top", 0, nullptr);
    gtk_box_set_spacing(GTK_BOX(actions), 10);

    g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                         answer(static_cast<OpenDialog*>(p), response == GTK_RESPONSE_OK);
                         // Destroying here emits destroy, whose handler finds the dialog answered
                         // and only frees the record.
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     open);
    // Destroyed unanswered (the window closed under it): the page gets a refusal.
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* o = static_cast<OpenDialog*>(p);
                         answer(o, false);
                         delete o;
                     }),
                     open);
    // Returns at once; the answer comes later through the response or destroy signal.
    gtk_widget_show_all(widget);
    gtk_widget_grab_focus(ok);
    gtk_window_present(window);
    return true;
}

}  // namespace brisvane::lib::ui
