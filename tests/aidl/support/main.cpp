// The AIDL tests' main: the platform's log on stderr at warnings unless ANDROID_LOG_TAGS asks
// for more, as on a device.
#include <cstdlib>

#include <android-base/logging.h>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const bool tags_set = std::getenv("ANDROID_LOG_TAGS") != nullptr;
    android::base::InitLogging(argv, android::base::StderrLogger);
    if (!tags_set) android::base::SetMinimumLogSeverity(android::base::WARNING);
    return RUN_ALL_TESTS();
}
