/*
 * Builds one GTK window around a WebKit view and connects the view to the rest of the shell. Pages
 * are served through a custom URI scheme, strings posted by the page go to the message handler,
 * and dropped files travel back into the page as a script. The callbacks are static functions that
 * receive the window object as a raw pointer, so it must outlive the signals and sources
 * registered with it. Closing, destruction and termination signals all meet in EndProgram, whose
 * flag lets the shutdown run once.
 */
#include "shell/ShellWindow.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <memory>
#include <vector>

#include "shell/core/ProcessTree.h"
#include "shell/core/ResourceProtocol.h"
#include "shell/core/ShellConstants.h"
#include "shell/core/ShellLog.h"

namespace Vorn::Shell {

namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 800;

// g_free for texts the toolkit hands over.
struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// Answers a new reference that the caller must release. The bytes are copied out of the resource,
// and each wrapper takes its own reference to what it wraps, so the local ones are dropped as soon
// as they have been handed on.
WebKitURISchemeResponse* ToSchemeResponse(const ResourceResponse& resource)
{
    GBytes* bytes = g_bytes_new(resource.body.data(), resource.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(resource.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(resource.status),
                                          resource.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, resource.contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", resource.contentType.c_str());
    if (resource.cacheControl) {
        soup_message_headers_append(headers, "cache-control", resource.cacheControl->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    return response;
}

}  // namespace

std::unique_ptr<ShellWindow> ShellWindow::Create(const ShellWindowSettings& settings)
{
    // The constructor is private, which rules out std::make_unique. When Build fails, leaving this
    // scope runs the destructor, which copes with a half-built window.
    std::unique_ptr<ShellWindow> window(new ShellWindow(settings));
    if (!window->Build()) {
        return nullptr;
    }
    return window;
}

ShellWindow::ShellWindow(const ShellWindowSettings& settings)
    : settings_(settings),
      pageMessages_(settings.paths.dataFolder, settings.levelSwitch, OpenWithSystemOpener)
{
}

ShellWindow::~ShellWindow()
{
    // A slot is still 0 when Build stopped before registering the signals. The sources hold a raw
    // pointer to this object and must go before it does.
    for (const guint source : signalSources_) {
        if (source != 0) {
            g_source_remove(source);
        }
    }
    if (window_ != nullptr) {
        // Disconnecting comes first: destroying the widget emits "destroy", and OnDestroy would
        // then start a shutdown from inside the destructor. If GTK destroyed the window earlier,
        // OnDestroy has set the pointer to null and this block is skipped.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

WebKitWebContext* ShellWindow::BuildWebContext()
{
    // The web view keeps its profile below the web-view data folder.
    const std::string data = (settings_.paths.webViewDataFolder / "webkit").string();
    const std::string cache = (settings_.paths.webViewDataFolder / "webkit-cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    const std::string scheme(kSchemeWord);
    // Requests under the scheme arrive with this object as their user data. No destroy notifier is
    // given, so the context does not own it.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &ShellWindow::OnResourceRequest, this, nullptr);
    // Lets the page fetch its own status endpoint and files under the scheme.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                                 scheme.c_str());
    return context;
}

bool ShellWindow::Build()
{
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window_ == nullptr) {
        return false;
    }
    gtk_window_set_title(GTK_WINDOW(window_), "Morvenic Plimset");
    gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultWidth, kDefaultHeight);
    const std::string icon = (settings_.paths.executableFolder / "resources/images/icons/morvenic.ico").string();
    GError* iconError = nullptr;
    if (!gtk_window_set_icon_from_file(GTK_WINDOW(window_), icon.c_str(), &iconError)) {
        g_clear_error(&iconError);  // no icon of its own; nothing to report
    }

    WebKitWebContext* context = BuildWebContext();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string channel = "script-message-received::" + std::string(kPageMessageChannel);
    // The signal is connected before the channel is registered, so no message can arrive without a
    // listener. The part after "::" limits the callback to this one channel.
    g_signal_connect(content, channel.c_str(), G_CALLBACK(&ShellWindow::OnScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, std::string(kPageMessageChannel).c_str());

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view holds its own references to both objects; these calls give up the ones held here,
    // also when no view was made.
    g_object_unref(content);
    g_object_unref(context);
    if (view == nullptr) {
        return false;
    }
    webView_ = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&ShellWindow::OnDragDrop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&ShellWindow::OnDragDataReceived), this);
    gtk_container_add(GTK_CONTAINER(window_), view);

    g_signal_connect(window_, "delete-event", G_CALLBACK(&ShellWindow::OnDeleteEvent), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&ShellWindow::OnDestroy), this);
    // A logout or kill ends the children too: they run in process groups of their own,
    // so a signal to the shell's group would not reach them.
    int index = 0;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // GLib calls the handler from the main loop and not in signal context, so it may allocate,
        // log and use GTK. The array has exactly three slots: another signal in the list needs a
        // larger array.
        signalSources_[index++] = g_unix_signal_add(sig, &ShellWindow::OnTerminationSignal, this);
    }

    // Loading starts only after the scheme, the message channel and the drop handlers are in
    // place, so the first page can already use them.
    webkit_web_view_load_uri(webView_, BuildStartAddress(settings_.backendPort, settings_.companion).c_str());
    gtk_widget_show_all(window_);
    return true;
}

void ShellWindow::EndProgram(bool hideFirst)
{
    if (ending_) {
        return;
    }
    // Set before events are pumped below: a second close request or signal dispatched there comes
    // back into this function and must return at once.
    ending_ = true;
    if (hideFirst && window_ != nullptr) {
        gtk_widget_hide(window_);
        while (gtk_events_pending()) {  // let the window vanish before a slow cleanup
            gtk_main_iteration();
        }
    }
    // The children end before the loop is told to quit, because the program may leave as soon as
    // the loop returns.
    KillProcessTree();
    gtk_main_quit();
}

// Queues the path for a later turn of the loop, so the script is not submitted from inside the
// drag handler. Answers false once the shutdown has begun, and nothing is queued then.
bool ShellWindow::SendDropToLoop(const std::string& path)
{
    if (ending_) {
        return false;
    }
    struct DropEvent {
        ShellWindow* window;
        std::string path;
    };
    // GLib owns the event until the idle source is gone.
    auto* event = std::make_unique<DropEvent>(DropEvent{this, path}).release();
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* drop = static_cast<DropEvent*>(data);
            drop->window->SubmitFileDropScript(drop->path);
            // Makes the source run once; removing it calls the notifier below, which deletes the
            // event.
            return G_SOURCE_REMOVE;
        },
        event, [](gpointer data) { delete static_cast<DropEvent*>(data); });
    return true;
}

void ShellWindow::SubmitFileDropScript(const std::string& path)
{
    // Checked again although the sender has checked: the window may have been closed between
    // queueing the drop and this idle call.
    if (webView_ == nullptr || ending_) {
        LogShellEvent(ShellLogLevel::Warn, "file_drop_script_submission_failed",
                      {LogField::Text("reason", "submission_failed")});
        return;
    }
    const std::string script = FileDropScript(path);
    // No completion callback is passed, so errors inside the script are not seen here. The log
    // entry below means that the script was handed over, not that it ran.
    webkit_web_view_evaluate_javascript(webView_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    LogShellEvent(ShellLogLevel::Debug, "file_drop_script_submitted");
}

gboolean ShellWindow::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self)
{
    static_cast<ShellWindow*>(self)->EndProgram(true);
    return TRUE;  // the process ends with the loop; the window need not be destroyed first
}

void ShellWindow::OnDestroy(GtkWidget*, gpointer self)
{
    auto* window = static_cast<ShellWindow*>(self);
    // The widgets are going away, and the view goes with its parent. Null pointers keep the
    // destructor from destroying them again and make a drop still in the queue end in the warning.
    // Nothing is left to hide, hence false.
    window->window_ = nullptr;
    window->webView_ = nullptr;
    window->EndProgram(false);
}

gboolean ShellWindow::OnTerminationSignal(gpointer self)
{
    static_cast<ShellWindow*>(self)->EndProgram(true);
    // Keeping the source means that a repeated signal meets the ending flag instead of the default
    // action, and that the stored id is still valid when the destructor removes it.
    return G_SOURCE_CONTINUE;
}

void ShellWindow::OnResourceRequest(WebKitURISchemeRequest* request, gpointer self)
{
    auto* window = static_cast<ShellWindow*>(self);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    // The answer is complete in memory before the request is finished, so a slow lookup holds up
    // the main loop. A missing path is handled as an empty one.
    const ResourceResponse resource = HandleResourceRequest(window->settings_.paths.executableFolder,
                                                            path != nullptr ? path : "", QueryCompanionStatus);
    WebKitURISchemeResponse* response = ToSchemeResponse(resource);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void ShellWindow::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    auto* window = static_cast<ShellWindow*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Values other than strings are dropped without a log entry, as is a message that arrives
    // after the view is gone.
    if (window->webView_ == nullptr || !jsc_value_is_string(value)) {
        return;
    }
    const GText text(jsc_value_to_string(value));
    // The address is read for each message, so the handler judges it together with the page the
    // view shows at that moment.
    const gchar* page = webkit_web_view_get_uri(window->webView_);
    window->pageMessages_.Handle(page != nullptr ? page : "", text ? text.get() : "");
}

gboolean ShellWindow::OnDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self)
{
    // Taken over from the web view, so it never navigates to a dropped file.
    static_cast<ShellWindow*>(self)->dropDataRequested_ = true;
    // The data comes later, in OnDragDataReceived. Returning TRUE claims the drop, which obliges
    // that handler to call gtk_drag_finish.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void ShellWindow::OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                     guint, guint time, gpointer self)
{
    auto* window = static_cast<ShellWindow*>(self);
    if (!window->dropDataRequested_) {
        return;  // data the web view asked for while files are dragged over it
    }
    // One request covers one answer; clearing the flag leaves later data to the web view. Stopping
    // the emission keeps the view's own handler from processing this drop as well.
    window->dropDataRequested_ = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** uri = uris; *uri != nullptr; ++uri) {
            if (const GText path{g_filename_from_uri(*uri, nullptr, nullptr)}) {
                paths.emplace_back(path.get());
            }
        }
        g_strfreev(uris);
    }
    HandleFileDrop(paths, [window](const std::string& path) { return window->SendDropToLoop(path); });
    // Success is reported when at least one local path was found. FALSE tells the source not to
    // delete its data, so a drop never acts as a move.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

}  // namespace Vorn::Shell
