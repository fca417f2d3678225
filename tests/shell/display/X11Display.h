#pragma once
// Looking at and closing windows on the X server of a test, as a person would.

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ShellTest {

class X11Display {
public:
    X11Display();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    bool Ok() const { return display_ != nullptr; }

    // A mapped top-level window with this title.
    std::optional<Window> FindWindow(const std::string& title);
    std::optional<Window> WaitForWindow(const std::string& title, std::chrono::milliseconds limit);
    bool WaitUntilGone(const std::string& title, std::chrono::milliseconds limit);

    // What the window manager's close button sends.
    void RequestClose(Window window);

    // Share (0..1) of sampled pixels of the window that have this colour.
    double ShareOfColour(Window window, unsigned long rgb);

    // Drags the files (file:// addresses) from a window of our own onto the middle of
    // `target` and drops them there, speaking the XDND protocol as a file manager does.
    // Answers whether the target reported the drop finished within the limit.
    bool DropFiles(Window target, const std::vector<std::string>& uris, std::chrono::milliseconds limit);

private:
    std::optional<Window> Search(Window parent, const std::string& title, int depth);
    std::string TitleOf(Window window);
    void SendXdnd(Window target, const char* message, long l1, long l2, long l3, long l4, Window source);

    Display* display_ = nullptr;
};

// Writes a PNG of the whole screen with ImageMagick's "import"; answers whether it worked.
bool TakeScreenshot(const std::string& file);

}  // namespace ShellTest
