// An effect library found as the platform's effect factory finds one: opened with dlopen, its
// record (AELI) looked up by name and checked (tag, major interface version, entry points).
#pragma once

#include <memory>
#include <string>

#include <hardware/audio_effect.h>

namespace tesk::host {

class Library {
public:
    enum class Problem { None, NotLoaded, NoRecord, BadTag, OtherVersion, MissingEntry };

    // dlopen(file): a bare name is searched for as the loader searches.
    explicit Library(const std::string &file);
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    Library(Library &&) = default;
    Library &operator=(Library &&) = default;

    bool ok() const { return problem_ == Problem::None; }
    Problem problem() const { return problem_; }
    // What went wrong in words (the loader's message, the tag found, ...), empty when ok().
    const std::string &error() const { return error_; }
    // The file the loader chose, resolved; the name given until the record was found.
    const std::string &path() const { return path_; }
    // Only when ok() (or for NoRecord's successors: BadTag, OtherVersion, MissingEntry).
    const audio_effect_library_t &record() const { return *record_; }
    // Any exported symbol by its (encoded) name; null when absent.
    void *symbol(const char *name) const;
    // get_descriptor's result for `uuid`.
    int32_t descriptor(const effect_uuid_t &uuid, effect_descriptor_t &out) const;

private:
    struct Closer {
        void operator()(void *handle) const;
    };
    std::string path_;
    std::unique_ptr<void, Closer> handle_;
    const audio_effect_library_t *record_ = nullptr;
    Problem problem_ = Problem::None;
    std::string error_;
};

}  // namespace tesk::host
