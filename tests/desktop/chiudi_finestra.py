#!/usr/bin/env python3
"""Asks an X window to close, as a window manager does when its close button
is pressed: a WM_DELETE_WINDOW client message. Xvfb has no window manager and
the machine has no xdotool, so this talks to libX11 directly.

Usage: chiudi_finestra.py WINDOW_ID   (decimal or 0x hexadecimal)
"""
import ctypes
import sys

CLIENT_MESSAGE = 33
NO_EVENT_MASK = 0


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    # XEvent is a union padded to 24 longs.
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def main() -> int:
    finestra = int(sys.argv[1], 0)
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        print("display non disponibile", file=sys.stderr)
        return 1
    evento = XEvent()
    evento.xclient.type = CLIENT_MESSAGE
    evento.xclient.window = finestra
    evento.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    evento.xclient.format = 32
    evento.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    evento.xclient.data[1] = 0  # CurrentTime
    inviato = x11.XSendEvent(display, finestra, 0, NO_EVENT_MASK, ctypes.byref(evento))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return 0 if inviato else 1


if __name__ == "__main__":
    sys.exit(main())
