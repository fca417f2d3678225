#pragma once
// The shell's only window: a web view showing the front end from the custom scheme,
// wired to the page-message handler and the drop handler. Closing it ends the child
// process trees and the event loop.

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/PageMessages.h"
#include "shell/core/StartShell.h"

namespace Vorn::Shell {

class ShellWindow {
public:
    // None when the window or the web view cannot be built.
    static std::unique_ptr<ShellWindow> Create(const ShellWindowSettings& settings);

    ~ShellWindow();
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    int ExitStatus() const { return 0; }

private:
    explicit ShellWindow(const ShellWindowSettings& settings);
    bool Build();
    WebKitWebContext* BuildWebContext();

    // Close request, destruction or a termination signal: hide, clean up, end the loop.
    void EndProgram(bool hideFirst);
    bool SendDropToLoop(const std::string& path);
    void SubmitFileDropScript(const std::string& path);

    static gboolean OnDeleteEvent(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void OnDestroy(GtkWidget* widget, gpointer self);
    static gboolean OnTerminationSignal(gpointer self);
    static void OnResourceRequest(WebKitURISchemeRequest* request, gpointer self);
    static void OnScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
    static gboolean OnDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
    static void OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                                   guint info, guint time, gpointer self);

    ShellWindowSettings settings_;
    PageMessageHandler pageMessages_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* webView_ = nullptr;
    bool ending_ = false;
    // Set between our drop request and its data: the web view asks for drag data too
    // while files move over it, and those answers are its own.
    bool dropDataRequested_ = false;
    guint signalSources_[3] = {0, 0, 0};
};

}  // namespace Vorn::Shell
