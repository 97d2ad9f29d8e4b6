// Host stand-in: the platform's liblog header; the effect uses only __android_log_print.
#pragma once

#include <android/log.h>
