/*
** The module loader. A module is a library exporting mcn_main; the host calls it with
** its host_ctx and the module handle and reads the image-information block it returns:
** the marker, magic number and kind, then the descriptor list, whose first module
** descriptor gives the module's name and its procedure entry. Every check that fails
** becomes one clear line.
*/
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "../../abi/image_info.h"
#include "loader.h"

namespace zyn {

namespace {

// Held as single bytes and compared with memcmp, so the check gives the same answer whatever the
// machine's byte order.
constexpr uint8_t k_desc_head[4] = {0x00, 0x00, 0xFF, 0xFF};

[[noreturn]] void fail(const std::string &where, const std::string &what)
{
    throw std::runtime_error("module " + where + ": " + what);
}

// Takes exactly n bytes, zeros included, so the name needs no terminator. Bytes outside 0x20 to
// 0x7E are written as hex, which keeps the message on one line: a newline in the name comes out as
// \x0A.
std::string printable(const char *p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        }
    }
    return s;
}

}  // namespace

// On success the caller owns the returned handle and must dlclose it. On failure nothing stays
// open and *entry is left unset.
void *open_module_library(const std::string &path, void **entry)
{
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char *err = dlerror();
        throw std::runtime_error("cannot load module '" + path + "': " + (err ? err : "unknown error"));
    }
    dlerror();
    void *sym = dlsym(lib, "mcn_main");
    if (sym == nullptr) {
        dlclose(lib);
        throw std::runtime_error("module '" + path + "' does not export mcn_main");
    }
    *entry = sym;
    return lib;
}

// The order of the checks matters: each pointer is tested before it is followed. The result points
// into the module, so it must not be called once the library is closed.
proc_main_fn find_proc_main(const void *image, const std::string &where)
{
    if (image == nullptr) fail(where, "mcn_main returned no image information");
    const image_info *info = static_cast<const image_info *>(image);
    // The marker text fills bytes 0 to 21, and the two bytes after it must be zero.
    if (std::memcmp(info->marker, IMAGE_MARKER, IMAGE_MARKER_LEN) != 0 || info->marker[22] != 0 ||
        info->marker[23] != 0)
        fail(where, "the image information has no 'ZYN_Image_Information=' marker");
    if (info->magic != IMAGE_MAGIC) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X", info->magic);
        fail(where, std::string("the image information has the magic number ") + buf + ", not 0xB0BDEBED");
    }
    if (info->kind != IMAGE_KIND)
        fail(where, "the image information is of kind " + std::to_string(info->kind) + ", not 8");
    if (info->desc_list == nullptr || info->desc_list[0] == nullptr)
        fail(where, "the image information lists no module descriptor");
    const module_desc *desc = info->desc_list[0];
    if (std::memcmp(desc->head, k_desc_head, sizeof k_desc_head) != 0)
        fail(where, "the module descriptor does not start with 00 00 FF FF");
    if (std::memcmp(desc->name, MODULE_NAME, MODULE_NAME_LEN) != 0)
        fail(where, "the module is named '" + printable(desc->name, MODULE_NAME_LEN) + "', not '" MODULE_NAME "'");
    if (desc->proc_main == nullptr) fail(where, "the module descriptor has no procedure entry");
    return desc->proc_main;
}

const loaded_entries *find_loaded_entries(const void *image)
{
    const module_desc *desc = static_cast<const image_info *>(image)->desc_list[0];
    // This test must come before the cast: loaded belongs to the extended descriptor, and a module
    // below this version may not have that field.
    if (desc->host_values[MODULE_DESC_EXT_SLOT] < MODULE_DESC_EXT_VERSION) return nullptr;
    const loaded_entries *e = reinterpret_cast<const module_desc_ext *>(desc)->loaded;
    // A larger size is accepted, since the entries known here are still present, but the version
    // must match exactly. A mismatch gives null rather than an error, so the module still loads.
    if (e == nullptr || e->size < sizeof(loaded_entries) || e->version != LOADED_API_VERSION) return nullptr;
    return e;
}

}  // namespace zyn
