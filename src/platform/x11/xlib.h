#pragma once
// Xlib and its extensions, for source files only. Xlib defines `Status` as a macro, which would
// clash with the program's own Status type, so it is removed here: include this last.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#undef Status
