/*
 * Opens an effect library and vets its record in the constructor, stopping at the first problem
 * and keeping it with a message instead of throwing. The record lives inside the loaded library,
 * so the pointer is good only while the handle is held. The later calls build on that outcome:
 * descriptor needs a record that passed, symbol only an open handle.
 */
#include "tesk_host/library.h"

#include <dlfcn.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace tesk::host {

void Library::Closer::operator()(void *handle) const {
    dlclose(handle);
}

Library::Library(const std::string &file) : path_(file) {
    // Discards an older loader error, so that the message read after a failed dlopen belongs to
    // this call.
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a later call.
    handle_.reset(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle_) {
        const char *why = dlerror();
        problem_ = Problem::NotLoaded;
        error_ = why != nullptr ? why : "unknown error";
        return;
    }
    record_ = static_cast<const audio_effect_library_t *>(
        dlsym(handle_.get(), AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR));
    if (record_ == nullptr) {
        problem_ = Problem::NoRecord;
        error_ = "no " AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR " record";
        return;
    }
    // The file the loader chose, wherever its search found it.
    Dl_info where{};
    // Asks which file holds the record's address; if that path cannot be resolved, the loader's
    // own spelling is kept.
    if (dladdr(record_, &where) != 0 && where.dli_fname != nullptr) {
        std::array<char, PATH_MAX> real{};
        path_ = realpath(where.dli_fname, real.data()) != nullptr ? real.data() : where.dli_fname;
    }
    // The tag comes first because the version and entry points mean nothing in a record of another
    // kind.
    if (record_->tag != AUDIO_EFFECT_LIBRARY_TAG) {
        char text[64];
        std::snprintf(text, sizeof text, "library record tag is 0x%08x, not 'AELT'", record_->tag);
        problem_ = Problem::BadTag;
        error_ = text;
    } else if (EFFECT_API_VERSION_MAJOR(record_->version) !=
               EFFECT_API_VERSION_MAJOR(EFFECT_LIBRARY_API_VERSION)) {
        // The major version sits in the upper 16 bits: 0x00030001 is reported as 3.1.
        problem_ = Problem::OtherVersion;
        // The minor number by hand: the platform's own EFFECT_API_VERSION_MINOR reads `m`, not
        // its argument.
        error_ = "effect library interface " +
                 std::to_string(EFFECT_API_VERSION_MAJOR(record_->version)) + "." +
                 std::to_string(record_->version & 0xFFFF);
    } else if (!record_->create_effect || !record_->release_effect || !record_->get_descriptor) {
        problem_ = Problem::MissingEntry;
        error_ = "library record lacks an entry point";
    }
}

void *Library::symbol(const char *name) const {
    // Works even when the record was refused, since the handle stays open then.
    return handle_ ? dlsym(handle_.get(), name) : nullptr;
}

int32_t Library::descriptor(const effect_uuid_t &uuid, effect_descriptor_t &out) const {
    if (!ok()) return -ENODEV;
    return record_->get_descriptor(&uuid, &out);
}

}  // namespace tesk::host
