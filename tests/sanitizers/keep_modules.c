// Preloaded into every process of the sanitizer run. ALSA unloads its plugin modules (and the
// JACK client library one of them loads) when PortAudio ends, and the Vulkan loader unloads
// Mesa's drivers and layer, while their globals still point at memory they keep for the process.
// The leak checker then finds that memory unreachable and cannot even name the code that took
// it. Those modules stay loaded here; every other library is unloaded as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

int dlclose(void* handle) {
  static const char* const kept[] = {"/alsa-lib/libasound_module_", "/libvulkan_", "/libVkLayer_"};
  struct link_map* module = NULL;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &module) == 0 && module != NULL && module->l_name != NULL) {
    for (size_t i = 0; i < sizeof kept / sizeof kept[0]; ++i) {
      if (strstr(module->l_name, kept[i]) != NULL) return 0;
    }
  }
  int (*real)(void*) = (int (*)(void*))dlsym(RTLD_NEXT, "dlclose");
  return real(handle);
}
