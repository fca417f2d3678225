#pragma once
// The toolkit side of the shell on GTK 3 and WebKitGTK 4.1: error dialogs, the window
// with its web view, and the event loop.

#include <memory>

#include "shell/core/StartShell.h"

namespace Vorn::Shell {

class ShellWindow;

class GtkShellPlatform : public ShellPlatform {
public:
    GtkShellPlatform();
    ~GtkShellPlatform() override;

    std::optional<std::string> QueryWebViewVersion() override;
    void ShowErrorDialog(const std::string& caption, const std::string& text) override;
    bool CreateShellWindow(const ShellWindowSettings& settings) override;
    int RunEventLoop() override;

private:
    std::unique_ptr<ShellWindow> window_;
};

}  // namespace Vorn::Shell
