#include "shell/DisplayLoss.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include "shell/core/ProcessTree.h"
#include "shell/core/ShellLog.h"

namespace Vorn::Shell {

namespace {

// The toolkit cannot be used any more: nothing of it runs after this, and the process
// ends without running exit handlers that would touch it.
[[noreturn]] void RecordLossAndEnd()
{
    LogShellEvent(ShellLogLevel::Warn, "display_lost");
    KillProcessTree();
    ::_exit(kDisplayLostStatus);
}

void OnDisplayClosed(GdkDisplay* /*display*/, gboolean isError, gpointer /*data*/)
{
    if (isError) {
        RecordLossAndEnd();
    }
}

// Xlib calls this when the connection breaks, on whichever thread noticed it; the
// handler must not return (Xlib would exit the process itself).
int OnXlibConnectionLost(Display* /*display*/)
{
    RecordLossAndEnd();
}

}  // namespace

void EndChildrenWhenDisplayIsLost(GdkDisplay* display)
{
    g_signal_connect(display, "closed", G_CALLBACK(OnDisplayClosed), nullptr);
    // GDK's X11 backend ends the program from its own Xlib handler when the server goes
    // away, without emitting "closed": take that handler's place.
    if (GDK_IS_X11_DISPLAY(display)) {
        XSetIOErrorHandler(OnXlibConnectionLost);
    }
}

}  // namespace Vorn::Shell
