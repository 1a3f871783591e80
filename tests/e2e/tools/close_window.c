/* Asks a window to close as a window manager's close button does: a WM_DELETE_WINDOW message of the
   WM_PROTOCOLS kind (the virtual display has no window manager to send it).
   close_window WINDOW-ID; exits 3 when the window does not take that message. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: close_window WINDOW-ID\n");
        return 2;
    }
    char* end = NULL;
    unsigned long window = strtoul(argv[1], &end, 0);
    if (!end || *end != '\0' || window == 0) {
        fprintf(stderr, "close_window: not a window id: %s\n", argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "close_window: cannot open the display\n");
        return 1;
    }
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    /* Only a top-level window that takes the message is asked (a window named alike may be a helper). */
    Atom* taken = NULL;
    int count = 0;
    int takes = 0;
    if (XGetWMProtocols(display, (Window)window, &taken, &count)) {
        for (int i = 0; i < count; ++i) takes |= taken[i] == delete_window;
        XFree(taken);
    }
    if (!takes) {
        XCloseDisplay(display);
        return 3;
    }
    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window)window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)delete_window;
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(display, (Window)window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
