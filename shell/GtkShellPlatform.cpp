#include "shell/GtkShellPlatform.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/ShellWindow.h"

namespace Vorn::Shell {

GtkShellPlatform::GtkShellPlatform() = default;
GtkShellPlatform::~GtkShellPlatform() = default;

std::optional<std::string> GtkShellPlatform::QueryWebViewVersion()
{
    // The runtime is linked in; its version answers whether it is usable at all.
    const guint major = webkit_get_major_version();
    if (major == 0) {
        return std::nullopt;
    }
    return std::to_string(major) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

void GtkShellPlatform::ShowErrorDialog(const std::string& caption, const std::string& text)
{
    // "%s": the text is shown as it is, never read as markup or a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
}

bool GtkShellPlatform::CreateShellWindow(const ShellWindowSettings& settings)
{
    window_ = ShellWindow::Create(settings);
    return window_ != nullptr;
}

int GtkShellPlatform::RunEventLoop()
{
    gtk_main();
    return window_ ? window_->ExitStatus() : 0;
}

}  // namespace Vorn::Shell
