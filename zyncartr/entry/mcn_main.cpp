/*
** The library's single export. The host calls mcn_main once after loading the library;
** it records the host context and the module handle and returns the image-information
** block, through which the host finds the module descriptor and proc_main, and the
** descriptor's extension with the entries of a loaded rule set.
*/
#include "../../abi/image_info.h"
#include "proc_main.h"
#include "../host/host_binding.h"
#include "loaded_main.h"

static const char k_notice[] = "ZYN CARTREC basket-scoring procedure";

static void proc_entry() { proc_main(); }

static const module_desc_ext k_desc = {
    {
        {0x00, 0x00, 0xFF, 0xFF},
        MODULE_DESC_SIZES,
        MODULE_DESC_SIZES,
        {'z', 'y', 'n', 'c', 'a', 'r', 't', 'r'},
        0,
        proc_entry,
        {1, MODULE_DESC_EXT_VERSION, 0, 0},
    },
    &k_loaded_entries,
};

/* Lives in writable data as the host expects; the module never writes it. */
static image_info g_image = {
    IMAGE_MARKER,          /* 22 characters; the rest of the 24 bytes are zero */
    IMAGE_MAGIC,
    IMAGE_KIND,
    "1.00",
    "1.00.00 ZYN     ",
    __DATE__,
    &g_image.descs[0],
    k_notice,
    "001",
    {&k_desc.desc, nullptr},
};

extern "C" __attribute__((visibility("default"))) image_info *mcn_main(host_ctx *ctx, void *module_handle)
{
    g_host = ctx;
    g_module_handle = module_handle;
    return &g_image;
}
