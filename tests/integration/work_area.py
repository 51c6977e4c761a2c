"""work_area.py DISPLAY LEFT TOP WIDTH HEIGHT: what a taskbar or docked bar does to the screen's
work area, for the window tests under Xvfb, which has no desktop of its own: sets the root
window's _NET_WORKAREA, from which Wine takes the monitor's work area, prints "set" and holds it
until ended (SIGTERM), then removes it. Held, because Xvfb resets the root window's properties
when its last client leaves."""
import ctypes
import ctypes.util
import signal
import sys

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x11.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

XA_CARDINAL = 6
PROP_MODE_REPLACE = 0

display = x11.XOpenDisplay(sys.argv[1].encode())
if not display:
    sys.exit(f"work_area.py: cannot open display {sys.argv[1]}")
root = x11.XDefaultRootWindow(display)
atom = x11.XInternAtom(display, b"_NET_WORKAREA", 0)
# Format 32 items are C longs on the client's side.
values = (ctypes.c_long * 4)(*(int(v) for v in sys.argv[2:6]))
x11.XChangeProperty(display, root, atom, XA_CARDINAL, 32, PROP_MODE_REPLACE, values, 4)
x11.XSync(display, 0)
print("set", flush=True)

signal.signal(signal.SIGTERM, lambda *_: None)
signal.pause()
x11.XDeleteProperty(display, root, atom)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
