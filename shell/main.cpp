// MorvenicPlimset: the program a user starts. It brings up the backend and the
// companion server, shows the front end in a window and ends everything on close.

#include <gtk/gtk.h>

#include <iostream>
#include <string>
#include <vector>

#include "shell/DisplayLoss.h"
#include "shell/GtkShellPlatform.h"
#include "shell/core/ProcessTree.h"
#include "shell/core/StartShell.h"

int main(int argc, char** argv)
{
    // Read before GTK removes its own options from argv.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "Cannot open a display for the window" << std::endl;
        return 1;
    }
    Vorn::Shell::InstallStartupTerminationHandlers();
    Vorn::Shell::EndChildrenWhenDisplayIsLost(gdk_display_get_default());
    Vorn::Shell::GtkShellPlatform platform;
    return Vorn::Shell::StartShell(platform, Vorn::Shell::ShellEnvironment::FromProcess(), args);
}
