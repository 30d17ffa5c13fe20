#!/usr/bin/env python3
"""Presses keys on the X display named by DISPLAY through the XTest extension, as a person at the
keyboard would: the window under the pointer gets them the way it gets any key. The browser tests
use it on the real window under Xvfb, where a key made in the page itself would carry no text.

    xtest-keys.py X Y KEY...    the pointer moves to X,Y first (inside the window, which has the focus
                                while the pointer is over it when no window manager runs)

A KEY is an X keysym name (Return, Tab, b) or a plus-joined chord (Control_L+Return); one
character that needs Shift (B, ?) is typed with it. The display has taken every key when this ends.
"""
import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

SHIFTED = {c: c for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}
SHIFTED.update({"?": "question", "!": "exclam", ":": "colon"})


def keycode(display, name):
    sym = x11.XStringToKeysym(name.encode())
    code = x11.XKeysymToKeycode(display, sym) if sym else 0
    if code == 0:
        sys.exit(f"xtest-keys: no key for {name!r} on this display")
    return code


def press(display, key):
    names = key.split("+") if len(key) > 1 else (["Shift_L", SHIFTED[key]] if key in SHIFTED else [key])
    codes = [keycode(display, n) for n in names]
    for code in codes:
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
    for code in reversed(codes):
        xtst.XTestFakeKeyEvent(display, code, 0, 0)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("xtest-keys: cannot open the display")
    xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[1]), int(sys.argv[2]), 0)
    for key in sys.argv[3:]:
        press(display, key)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


main()
