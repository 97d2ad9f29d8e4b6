// The exported names of the library encode the platform types by their struct tags and typedef
// names; the stand-in types must come out under the same encodings.
#include <android/log.h>
#include <audio_utils/format.h>
#include <cutils/properties.h>
#include <hardware/audio_effect.h>
#include <system/audio.h>
#include <system/audio_effect.h>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <typeinfo>

// Redeclaring with C linkage does not compile if the headers gave these functions C++ linkage,
// which would make the library reference names that no platform library defines.
extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...);
// These declarations also pin the signatures: C functions cannot be overloaded, so different
// parameter types in the header would be a compile error rather than a second function.
extern "C" int property_get(const char *key, char *value, const char *default_value);
extern "C" void memcpy_by_audio_format(void *dst, audio_format_t dst_format, const void *src,
                                       audio_format_t src_format, size_t count);

namespace {

// Pairs the encoding the compiler produces with the literal it has to equal. Plain pointers are
// enough, since the strings returned by typeid live as long as the program.
struct TypeEncoding {
    const char *platform_name;
    const char *encoding;
    const char *expected;
};

TEST(TypeEncoding, PlatformTypesAreEncodedByTheirTagsAndTypedefNames) {
    // A name is encoded as its length followed by its characters, so "audio_uuid_s" becomes
    // "12audio_uuid_s". A typedef of a tagged struct creates no new type and the tag appears
    // instead, as for effect_uuid_t. Each P stands for one pointer level, which makes
    // effect_handle_t a pointer to a pointer to effect_interface_s.
    const TypeEncoding cases[] = {
        {"effect_uuid_t", typeid(effect_uuid_t).name(), "12audio_uuid_s"},
        {"effect_descriptor_t", typeid(effect_descriptor_t).name(), "19effect_descriptor_s"},
        {"effect_interface_s", typeid(effect_interface_s).name(), "18effect_interface_s"},
        {"effect_handle_t", typeid(effect_handle_t).name(), "PP18effect_interface_s"},
        {"audio_buffer_t", typeid(audio_buffer_t).name(), "14audio_buffer_s"},
        {"buffer_provider_t", typeid(buffer_provider_t).name(), "17buffer_provider_s"},
        {"buffer_config_t", typeid(buffer_config_t).name(), "15buffer_config_s"},
        {"effect_config_t", typeid(effect_config_t).name(), "15effect_config_s"},
        {"effect_param_t", typeid(effect_param_t).name(), "14effect_param_s"},
        {"audio_effect_library_t", typeid(audio_effect_library_t).name(),
         "22audio_effect_library_s"},
        {"audio_format_t", typeid(audio_format_t).name(), "14audio_format_t"},
        {"audio_devices_t", typeid(audio_devices_t).name(), "15audio_devices_t"},
        {"audio_mode_t", typeid(audio_mode_t).name(), "12audio_mode_t"},
        {"effect_buffer_access_e", typeid(effect_buffer_access_e).name(),
         "22effect_buffer_access_e"},
        {"enum effect_command_e", typeid(effect_command_e).name(), "16effect_command_e"},
    };
    for (const TypeEncoding &c : cases) {
        // Compares characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(c.encoding, c.expected) << c.platform_name;
    }
}

// The parameter part of a function type's encoding "F<return><parameters>E", for functions
// whose return type is a builtin type of one letter.
template <typename Function>
std::string parameter_encoding() {
    // Rejects pointers to functions, whose encoding starts with an extra P and would shift the cut
    // below.
    static_assert(std::is_function_v<Function>);
    const std::string encoding = typeid(Function).name();
    // Drops three characters: the leading F, the one-letter return type and the closing E. For
    // int32_t(uint32_t, effect_descriptor_t *) the encoding "FijP19effect_descriptor_sE" leaves
    // "jP19effect_descriptor_s". A longer return type would leave part of itself in the result.
    return encoding.substr(2, encoding.size() - 3);
}

// Builds the C++ symbol of a function outside any namespace. Such a symbol omits the return type,
// which is why only the parameter part is passed in: "EffectQueryEffect" has 17 characters and
// gives "_Z17EffectQueryEffect" plus parameters.
std::string exported_name(const std::string &function, const std::string &parameters) {
    return "_Z" + std::to_string(function.size()) + function + parameters;
}

struct SignatureCase {
    const char *function;
    // An owning string, because this part is assembled at run time while the other two are
    // literals.
    std::string parameters;
    const char *exported;
};

// Names from the library's export list whose parameters are platform types.
TEST(TypeEncoding, EntryPointSignaturesGiveTheExportedNames) {
    using Interface = effect_interface_s;
    using Library = audio_effect_library_t;
    // S_, S0_, S1_ and so on refer back to types already encoded. In process, effect_interface_s,
    // its pointer and its double pointer take S_ to S1_, audio_buffer_s is S2_ and its pointer
    // S3_, so the repeated last parameter is just "S3_". The numbering carries over from the
    // function type because a builtin return type takes no number. Entries taken from struct
    // members strip the pointer first; the last three spell out the function type directly.
    const SignatureCase cases[] = {
        {"process", parameter_encoding<std::remove_pointer_t<decltype(Interface::process)>>(),
         "_Z7processPP18effect_interface_sP14audio_buffer_sS3_"},
        {"command", parameter_encoding<std::remove_pointer_t<decltype(Interface::command)>>(),
         "_Z7commandPP18effect_interface_sjjPvPjS2_"},
        {"get_descriptor",
         parameter_encoding<std::remove_pointer_t<decltype(Interface::get_descriptor)>>(),
         "_Z14get_descriptorPP18effect_interface_sP19effect_descriptor_s"},
        {"EffectCreate",
         parameter_encoding<std::remove_pointer_t<decltype(Library::create_effect)>>(),
         "_Z12EffectCreatePK12audio_uuid_siiPPP18effect_interface_s"},
        {"EffectRelease",
         parameter_encoding<std::remove_pointer_t<decltype(Library::release_effect)>>(),
         "_Z13EffectReleasePP18effect_interface_s"},
        {"EffectGetDescriptor",
         parameter_encoding<std::remove_pointer_t<decltype(Library::get_descriptor)>>(),
         "_Z19EffectGetDescriptorPK12audio_uuid_sP19effect_descriptor_s"},
        {"EffectQueryEffect", parameter_encoding<int32_t(uint32_t, effect_descriptor_t *)>(),
         "_Z17EffectQueryEffectjP19effect_descriptor_s"},
        {"update_gains", parameter_encoding<void(float *, float *, audio_devices_t)>(),
         "_Z12update_gainsPfS_15audio_devices_t"},
        {"is_support_audiomode", parameter_encoding<int(audio_mode_t)>(),
         "_Z20is_support_audiomode12audio_mode_t"},
    };
    for (const SignatureCase &c : cases) {
        EXPECT_EQ(exported_name(c.function, c.parameters), c.exported) << c.function;
    }
}

}  // namespace
