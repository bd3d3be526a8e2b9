// A drag source that speaks the X drag-and-drop protocol (XDND) itself, for
// the drag tests' types that GTK 4 won't serve between programs on X11 (it
// hands over only formats named like MIME types, and Final Cut's XML types
// have no "/"). The window sits at the display's top-left corner; a press of
// the first button in it starts the drag, the pointer's moves (ours by the
// button's implicit grab) are reported to the XDND-aware window under it,
// and the release drops or leaves. The type's bytes are served on request
// for as long as the program runs, in one piece (no INCR transfers: the
// tests' documents are small); it prints "ended" when the target reports the
// drop finished.
#include "DragPeer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace fw::test {
namespace {

constexpr long kVersion = 5;

struct Atoms {
    explicit Atoms(Display* d, const std::string& type)
        : aware(XInternAtom(d, "XdndAware", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          leave(XInternAtom(d, "XdndLeave", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          copy(XInternAtom(d, "XdndActionCopy", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          type(XInternAtom(d, type.c_str(), False)) {}
    Atom aware, selection, enter, position, status, leave, drop, finished, copy, targets, type;
};

class Source {
public:
    Source(Display* d, const std::string& type, std::string bytes)
        : d_(d), atoms_(d, type), bytes_(std::move(bytes)), root_(DefaultRootWindow(d)) {
        XSetWindowAttributes a{};
        a.background_pixel = WhitePixel(d, DefaultScreen(d));
        a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
        window_ = XCreateWindow(d, root_, 0, 0, 100, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWEventMask, &a);
        XMapRaised(d, window_);
    }

    int run() {
        for (;;) {
            XEvent e;
            XNextEvent(d_, &e);
            switch (e.type) {
                case MapNotify: say("ready"); break;
                case ButtonPress:
                    if (e.xbutton.button == Button1) {
                        dragging_ = true;
                        XSetSelectionOwner(d_, atoms_.selection, window_, e.xbutton.time);
                    }
                    break;
                case MotionNotify:
                    if (dragging_) moved(e.xmotion.x_root, e.xmotion.y_root, e.xmotion.time);
                    break;
                case ButtonRelease:
                    if (e.xbutton.button == Button1 && dragging_) released(e.xbutton.time);
                    break;
                case SelectionRequest: serve(e.xselectionrequest); break;
                case ClientMessage: heard(e.xclient); break;
                default: break;
            }
        }
    }

private:
    static void say(const char* line) {
        std::printf("%s\n", line);
        std::fflush(stdout);
    }

    // The XDND version of `w`, 0 when it takes no drops.
    long awareVersion(Window w) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long version = 0;
        if (XGetWindowProperty(d_, w, atoms_.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                Success &&
            type == XA_ATOM && format == 32 && count == 1)
            version = static_cast<long>(*reinterpret_cast<Atom*>(data));
        if (data) XFree(data);
        return version;
    }

    // The topmost window under the root point that takes drops, or None.
    Window targetAt(int x, int y) const {
        Window w = root_;
        for (;;) {
            Window child = None;
            int cx = 0, cy = 0;
            if (!XTranslateCoordinates(d_, root_, w, x, y, &cx, &cy, &child) || child == None) return None;
            if (child != window_ && awareVersion(child) >= 3) return child;
            w = child;
        }
    }

    void send(Window to, Atom message, long l1, long l2 = 0, long l3 = 0, long l4 = 0) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = d_;
        e.xclient.window = to;
        e.xclient.message_type = message;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(window_);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d_, to, False, NoEventMask, &e);
        XFlush(d_);
    }

    void moved(int x, int y, Time time) {
        Window w = targetAt(x, y);
        if (w != target_) {
            if (target_ != None) send(target_, atoms_.leave, 0);
            target_ = w;
            accepted_ = false;
            waiting_ = false;
            if (w != None) {
                long version = std::min(kVersion, awareVersion(w));
                send(w, atoms_.enter, version << 24, static_cast<long>(atoms_.type));
            }
        }
        if (target_ == None) return;
        x_ = x;
        y_ = y;
        time_ = time;
        // One position at a time: the next goes out once the last is answered.
        if (waiting_) {
            moreToSay_ = true;
            return;
        }
        sendPosition();
    }

    void sendPosition() {
        waiting_ = true;
        moreToSay_ = false;
        send(target_, atoms_.position, 0, (static_cast<long>(x_) << 16) | (y_ & 0xFFFF), static_cast<long>(time_),
             static_cast<long>(atoms_.copy));
    }

    void released(Time time) {
        dragging_ = false;
        if (target_ == None) return;
        if (accepted_)
            send(target_, atoms_.drop, 0, static_cast<long>(time));
        else
            send(target_, atoms_.leave, 0);
        target_ = None;
    }

    void heard(const XClientMessageEvent& m) {
        if (m.message_type == atoms_.status && static_cast<Window>(m.data.l[0]) == target_) {
            accepted_ = (m.data.l[1] & 1) != 0;
            waiting_ = false;
            if (moreToSay_ && dragging_) sendPosition();
        } else if (m.message_type == atoms_.finished) {
            say("ended");
        }
    }

    void serve(const XSelectionRequestEvent& r) {
        XEvent n{};
        n.xselection.type = SelectionNotify;
        n.xselection.display = d_;
        n.xselection.requestor = r.requestor;
        n.xselection.selection = r.selection;
        n.xselection.target = r.target;
        n.xselection.time = r.time;
        n.xselection.property = None;
        Atom property = r.property != None ? r.property : r.target;
        if (r.selection == atoms_.selection && r.target == atoms_.type) {
            XChangeProperty(d_, r.requestor, property, atoms_.type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes_.data()), static_cast<int>(bytes_.size()));
            n.xselection.property = property;
        } else if (r.selection == atoms_.selection && r.target == atoms_.targets) {
            Atom offered[] = {atoms_.targets, atoms_.type};
            XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            n.xselection.property = property;
        }
        XSendEvent(d_, r.requestor, False, NoEventMask, &n);
        XFlush(d_);
    }

    Display* d_;
    Atoms atoms_;
    std::string bytes_;
    Window root_;
    Window window_ = None;
    Window target_ = None;
    bool dragging_ = false, accepted_ = false, waiting_ = false, moreToSay_ = false;
    int x_ = 0, y_ = 0;
    Time time_ = CurrentTime;
};

}  // namespace

int runXdndSource(const std::string& type, const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 2;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 2;
    return Source(d, type, std::move(bytes)).run();
}

}  // namespace fw::test
