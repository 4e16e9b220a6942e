// Linked into the test programs of the AddressSanitizer build only.
//
// eglTerminate unloads Mesa's GL driver (swrast_dri.so under Xvfb), and the driver does not free
// all of its own memory first: the blocks its globals held are then unreachable, and the leak
// check at exit finds them in code that is no longer mapped, which no suppression can name.
// This eglTerminate marks every loaded driver as never to be unloaded before it hands over to
// libEGL's, so the driver stays mapped and its memory stays reachable from its globals.
#include <EGL/egl.h>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace {

int keep_if_driver(dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
    dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return 0;
}

} // namespace

extern "C" EGLBoolean eglTerminate(EGLDisplay display) {
  dl_iterate_phdr(keep_if_driver, nullptr);
  using Terminate = EGLBoolean (*)(EGLDisplay);
  static const auto next = reinterpret_cast<Terminate>(dlsym(RTLD_NEXT, "eglTerminate"));
  return next ? next(display) : EGL_FALSE;
}
