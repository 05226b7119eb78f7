#pragma once
// The page's alert and confirm as the app's own dialog: modal over the window, titled with the
// product's name, drawn in the page's current theme and carrying the page's own text. WebKit's
// built-in dialog looks like a browser's (light, titled after the page's address).
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace brisvane::lib::ui {

// Shows `dialog` (an alert or a confirm) over `parent` and answers it when the user does:
// OK confirms; Cancel, Escape and closing the dialog refuse. False for the other kinds of script
// dialog, which keep WebKit's own.
bool show_app_dialog(GtkWindow* parent, const std::string& title, bool dark, WebKitScriptDialog* dialog);

}  // namespace brisvane::lib::ui
