/*
 * Finds windows by title, closes them, measures their colour and drops files on them, all over one
 * Xlib connection that the object opens and closes. Except for the drop, which reads events until
 * the target reports the end, actions are sent and not awaited; callers poll for the effect.
 * Windows may vanish between two requests, so the error handler set in the constructor lets such
 * requests fail quietly and the methods check their results. Everything but Ok() needs an open
 * connection. Screenshots go through a separate program and do not use the connection.
 */
#include "tests/shell/display/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <thread>

#include "shell/core/ChildProcess.h"

namespace ShellTest {

namespace {

// Windows of the program under test come and go while the test looks at them; a request
// about a window that has just gone must fail that request only. Xlib's default handler
// ends the whole test program instead.
int IgnoreVanishedWindows(Display* /*display*/, XErrorEvent* /*error*/)
{
    // Xlib ignores this value. The request that failed reports it through its own result, such as
    // 0 from XGetWindowAttributes or null from XGetImage.
    return 0;
}

}  // namespace

// A null name means the server in DISPLAY. On failure display_ stays null, which Ok() reports; the
// searches and actions must not be called then.
X11Display::X11Display() : display_(XOpenDisplay(nullptr))
{
    // The handler belongs to the whole process, not to this connection, and stays in place after
    // the object is gone.
    XSetErrorHandler(IgnoreVanishedWindows);
}

X11Display::~X11Display()
{
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

// Prefers the UTF-8 title and falls back to the older WM_NAME. Empty when the window has neither
// or has just gone.
std::string X11Display::TitleOf(Window window)
{
    const Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 32-bit units, so up to 4096 bytes are read. Success alone is not enough:
    // it is also returned for a window without this property, with data left null.
    if (XGetWindowProperty(display_, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    // Has its own check because data can be set even when no title came out of it.
    if (data != nullptr) {
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display_, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// Walks the window tree depth first and stops at the first match. A window that vanished on the
// way ends only its own branch.
std::optional<Window> X11Display::Search(Window parent, const std::string& title, int depth)
{
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, parent, &root, &up, &children, &count)) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        // The title is fetched only for viewable windows, which spares requests for hidden ones. A
        // window that does not match is still searched below, as a window manager may have put the
        // program's window inside a frame.
        if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
            TitleOf(children[i]) == title) {
            found = children[i];
        } else if (depth > 0) {
            found = Search(children[i], title, depth - 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

std::optional<Window> X11Display::FindWindow(const std::string& title)
{
    // Depth 2 covers three levels: children of the root, their children, and one level more.
    return Search(DefaultRootWindow(display_), title, 2);
}

std::optional<Window> X11Display::WaitForWindow(const std::string& title, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Searches before looking at the clock, so even a limit of zero gets one try.
    for (;;) {
        if (auto window = FindWindow(title)) {
            return window;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool X11Display::WaitUntilGone(const std::string& title, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A window that is merely unmapped counts as gone too, since the search accepts only viewable
    // ones.
    while (FindWindow(title)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Asks the program to close the window itself, so its own close handling runs; destroying the
// window from here would bypass that. Returns without waiting.
void X11Display::RequestClose(Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the message goes to the client that created the window. No reply is read
    // afterwards, so without the flush it could stay in Xlib's buffer.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

double X11Display::ShareOfColour(Window window, unsigned long rgb)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.width <= 0 || attributes.height <= 0) {
        return 0.0;
    }
    // Fails for a window that is no longer viewable or lies partly off the screen; the caller then
    // gets 0 and can try again.
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0.0;
    }
    long sampled = 0;
    long matching = 0;
    // Every eighth pixel in both directions is enough for a share: a window of 1280x800 gives 160
    // * 100 = 16000 samples.
    for (int y = 0; y < attributes.height; y += 8) {
        for (int x = 0; x < attributes.width; x += 8) {
            ++sampled;
            // The mask drops bits above the 24 colour bits, which may hold padding or alpha. The
            // comparison expects the 0xRRGGBB layout.
            if ((XGetPixel(image, x, y) & 0xFFFFFF) == rgb) {
                ++matching;
            }
        }
    }
    XDestroyImage(image);
    return sampled == 0 ? 0.0 : static_cast<double>(matching) / static_cast<double>(sampled);
}

// XDND messages from the source carry its window in the first field, so only the other four differ
// from message to message.
void X11Display::SendXdnd(Window target, const char* message, long l1, long l2, long l3, long l4, Window source)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display_, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display_, target, False, NoEventMask, &event);
    XFlush(display_);
}

bool X11Display::DropFiles(Window target, const std::vector<std::string>& uris, std::chrono::milliseconds limit)
{
    const Atom selection = XInternAtom(display_, "XdndSelection", False);
    const Atom uriList = XInternAtom(display_, "text/uri-list", False);
    const Atom status = XInternAtom(display_, "XdndStatus", False);
    const Atom finished = XInternAtom(display_, "XdndFinished", False);
    const Atom copy = XInternAtom(display_, "XdndActionCopy", False);
    std::string payload;
    for (const std::string& uri : uris) {
        // The text/uri-list format ends each line with CR LF.
        payload += uri + "\r\n";
    }

    // Not mapped, so it does not show. It only gives the drag a source and an owner for the
    // selection, and receives the target's answers.
    const Window source = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    // Must come before the first message, as the target may ask for the data as soon as it knows
    // of the drag.
    XSetSelectionOwner(display_, selection, source, CurrentTime);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, target, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, target, DefaultRootWindow(display_), attributes.width / 2, attributes.height / 2, &x,
                          &y, &child);
    // Root coordinates packed as the protocol wants them, x in the upper 16 bits. The point (640,
    // 400) gives 640 * 65536 + 400 = 41943440.
    const long position = (static_cast<long>(x) << 16) | y;

    // The top byte holds protocol version 5. The lowest bit stays clear, which says that the types
    // are all in this message; here there is just one.
    SendXdnd(target, "XdndEnter", 5L << 24, static_cast<long>(uriList), 0, 0, source);
    SendXdnd(target, "XdndPosition", 0, position, CurrentTime, static_cast<long>(copy), source);

    // Serve the file list to whoever asks for it, and drop once the target has answered
    // the position.
    bool dropped = false;
    bool done = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // XNextEvent would block with an empty queue and the limit would not be kept, so it is
        // called only when an event is there.
        if (XPending(display_) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        XEvent event{};
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // None tells the requestor that it was refused. It is replaced only after the list has
            // been written to the requestor's property, so the notice is sent when the data is in
            // place.
            reply.xselection.property = None;
            if (request.target == uriList && request.property != None) {
                XChangeProperty(display_, request.requestor, request.property, uriList, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()));
                reply.xselection.property = request.property;
            }
            XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
            XFlush(display_);
        } else if (event.type == ClientMessage && event.xclient.message_type == status && !dropped) {
            SendXdnd(target, "XdndDrop", 0, CurrentTime, 0, 0, source);
            // Further status messages may follow; the flag keeps them from causing a second drop.
            dropped = true;
        } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
            done = true;
        }
    }
    // Also gives up the selection, on success and on timeout alike.
    XDestroyWindow(display_, source);
    XFlush(display_);
    return done;
}

// Blocks until the tool has ended. It captures the screen of the DISPLAY this process has, so a
// server started by a test itself is not in the picture.
bool TakeScreenshot(const std::string& file)
{
    Vorn::Shell::SpawnRequest request;
    request.argv = {"import", "-window", "root", file};
    request.searchPath = true;
    Vorn::Shell::SpawnedProcess process;
    if (Vorn::Shell::SpawnProcess(request, process) != 0) {
        return false;
    }
    int error = 0;
    const auto status = Vorn::Shell::WaitForChild(process.pid, error);
    return status && status->IsSuccess();
}

}  // namespace ShellTest
