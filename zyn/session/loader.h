/*
** Finding a module's procedure entry: loading the library and checking the blocks it
** returns from mcn_main (image information, module descriptor).
*/
#ifndef ZYN_SESSION_LOADER_H
#define ZYN_SESSION_LOADER_H

#include <string>

#include "../../abi/host_api.h"
#include "../../abi/loaded_api.h"

namespace zyn {

using proc_main_fn = void (*)();

/* The handle given to mcn_main; component_create gets it back. */
struct ModuleHandle {
    uint32_t size = sizeof(ModuleHandle);
    uint32_t reserved = 0;
    void *library = nullptr;     /* dlopen handle; null for a linked-in module */
};

/* Opens the library (RTLD_NOW | RTLD_LOCAL) and finds mcn_main; throws
   std::runtime_error with a one-line message. */
void *open_module_library(const std::string &path, void **entry);

/* Checks the image-information block returned by mcn_main and returns proc_main;
   throws std::runtime_error naming `where` and what is wrong. */
proc_main_fn find_proc_main(const void *image, const std::string &where);

/* The entries of a loaded rule set from the descriptor's extension, or null when the
   module offers none (an older module). The image must have passed find_proc_main. */
const loaded_entries *find_loaded_entries(const void *image);

}  // namespace zyn

#endif
