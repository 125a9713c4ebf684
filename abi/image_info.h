/*
** The blocks the host reads directly from the loaded image: the image-information
** block returned by mcn_main and the module descriptor it leads to, with their fixed
** byte layouts.
**
** image_info (128 bytes)
**   OFFSET SIZE  CONTENT
**        0   24  marker "ZYN_Image_Information=" (22 characters) and 2 zero bytes
**       24    4  magic number 0xB0BDEBED
**       28    4  8
**       32    6  host major release, 4 characters, zero-padded
**       38   20  host full release, 16 characters, zero-padded
**       58   30  build date "Mmm dd yyyy", 11 characters, zero-padded
**       88    8  pointer to the descriptor list at offset 112
**       96    8  pointer to the notice text (one zero-terminated line)
**      104    8  "001", zero-padded
**      112   16  descriptor list: pointer to module_desc, then null
**
** module_desc (48 bytes)
**   OFFSET SIZE  CONTENT
**        0    4  bytes 00 00 FF FF
**        4    4  1024
**        8    4  1024
**       12    8  module name "zyncartr", no terminator
**       20    4  zero
**       24    8  pointer to proc_main
**       32   16  four 32-bit numbers read by the host; the second is
**                MODULE_DESC_EXT_VERSION when module_desc_ext follows
**
** module_desc_ext (56 bytes): module_desc, then what later versions add
**   OFFSET SIZE  CONTENT
**        0   48  module_desc
**       48    8  pointer to the loaded_entries (abi/loaded_api.h), or null
*/
#ifndef ZYN_ABI_IMAGE_INFO_H
#define ZYN_ABI_IMAGE_INFO_H

#include <stddef.h>
#include <stdint.h>

#include "loaded_api.h"

#define IMAGE_MARKER "ZYN_Image_Information="
#define IMAGE_MARKER_LEN 22
#define IMAGE_MAGIC 0xB0BDEBEDu
#define IMAGE_KIND 8u
#define MODULE_NAME "zyncartr"
#define MODULE_NAME_LEN 8
#define MODULE_DESC_SIZES 1024u

struct module_desc {
    uint8_t head[4];            /* 00 00 FF FF                */
    uint32_t size_a;            /* 1024                       */
    uint32_t size_b;            /* 1024                       */
    char name[MODULE_NAME_LEN]; /* "zyncartr", no terminator  */
    uint32_t zero;
    void (*proc_main)();
    uint32_t host_values[4];
};
static_assert(sizeof(module_desc) == 48, "module_desc is 48 bytes");
static_assert(offsetof(module_desc, size_a) == 4, "module_desc.size_a");
static_assert(offsetof(module_desc, name) == 12, "module_desc.name");
static_assert(offsetof(module_desc, zero) == 20, "module_desc.zero");
static_assert(offsetof(module_desc, proc_main) == 24, "module_desc.proc_main");
static_assert(offsetof(module_desc, host_values) == 32, "module_desc.host_values");

/* host_values[1] of a descriptor that is followed by module_desc_ext's fields. */
#define MODULE_DESC_EXT_VERSION 1u
#define MODULE_DESC_EXT_SLOT 1

struct module_desc_ext {
    module_desc desc;
    const loaded_entries *loaded;   /* the loaded rule set's entries, or null */
};
static_assert(sizeof(module_desc_ext) == 56, "module_desc_ext is 56 bytes");
static_assert(offsetof(module_desc_ext, loaded) == 48, "module_desc_ext.loaded");

struct image_info {
    char marker[24];
    uint32_t magic;
    uint32_t kind;
    char major_release[6];
    char full_release[20];
    char build_date[30];
    const module_desc *const *desc_list;
    const char *notice;
    char version[8];
    const module_desc *descs[2];
};
static_assert(sizeof(image_info) == 128, "image_info is 128 bytes");
static_assert(offsetof(image_info, magic) == 24, "image_info.magic");
static_assert(offsetof(image_info, kind) == 28, "image_info.kind");
static_assert(offsetof(image_info, major_release) == 32, "image_info.major_release");
static_assert(offsetof(image_info, full_release) == 38, "image_info.full_release");
static_assert(offsetof(image_info, build_date) == 58, "image_info.build_date");
static_assert(offsetof(image_info, desc_list) == 88, "image_info.desc_list");
static_assert(offsetof(image_info, notice) == 96, "image_info.notice");
static_assert(offsetof(image_info, version) == 104, "image_info.version");
static_assert(offsetof(image_info, descs) == 112, "image_info.descs");

#endif
