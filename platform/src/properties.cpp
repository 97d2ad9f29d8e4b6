// Host stand-in for the system property service: a property is the environment variable whose
// name is the key with every '.' replaced by '_', since shells do not allow dots in names.
#include <cutils/properties.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string environment_name(const char *key) {
    std::string name(key);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// Writes at most PROPERTY_VALUE_MAX - 1 characters of text and a NUL; returns their number.
int store_value(char *value, const char *text) {
    const size_t length = strnlen(text, PROPERTY_VALUE_MAX - 1);
    std::memcpy(value, text, length);
    value[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace

extern "C" int property_get(const char *key, char *value, const char *default_value) {
    if (value == nullptr) {
        return -EINVAL;
    }
    const char *text = key == nullptr ? nullptr : std::getenv(environment_name(key).c_str());
    if (text != nullptr && text[0] != '\0') {
        return store_value(value, text);
    }
    return store_value(value, default_value == nullptr ? "" : default_value);
}
