#pragma once
// Images in a shared-memory segment that both this process and the X server map, for grabs
// (XShmGetImage) and for painting (XShmPutImage). Includes Xlib's headers: include it after every
// header of ours.
#ifndef _WIN32

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#undef Status

namespace tessaro::platform::x11 {

// Made by createShared: while it holds an image, the server has its segment attached.
struct SharedImage {
  XImage* image = nullptr;
  XShmSegmentInfo segment{.shmseg = 0, .shmid = -1, .shmaddr = nullptr, .readOnly = False};
};

// A width x height image of the visual in a segment the server has attached; false, holding
// nothing, when the server cannot share memory with this process.
bool createShared(::Display* d, Visual* visual, int depth, int width, int height, SharedImage& out);
void releaseShared(::Display* d, SharedImage& s);

}  // namespace tessaro::platform::x11

#endif
